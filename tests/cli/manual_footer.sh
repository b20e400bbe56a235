#!/bin/sh
# The manual page's footer at the widths it is read at: the program and its
# version, the date and the page's name, none running into another.
page=$1
for width in 80 100; do
    footer=$(MANWIDTH=$width man -l "$page" 2>/dev/null | tail -n 1)
    if ! printf '%s\n' "$footer" | grep -Eq '^orbenza-cli [0-9][0-9.]* +[A-Z][a-z]+ [0-9]{4} +ORBENZA-CLI\(1\)$'; then
        echo "footer at $width columns: $footer"
        exit 1
    fi
done
