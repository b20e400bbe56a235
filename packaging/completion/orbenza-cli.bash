# bash completion for orbenza-cli

_orbenza_cli() {
    local cur prev words cword
    _init_completion || return

    case $prev in
        --latitude | --longitude | --scroll | --threads | --compression | --quality | --width)
            return
            ;;
        --resample)
            COMPREPLY=($(compgen -W 'nearest bilinear bicubic lanczos' -- "$cur"))
            return
            ;;
        -o | --output)
            _filedir
            return
            ;;
        --merge | --mask)
            _filedir '@(bmp|png|tif|tiff|jpg|jpeg)'
            return
            ;;
        -h | --help | --version)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help --latitude --longitude --scroll --output --threads
            --compression --quality --quiet --verbose --version --merge --force --unproject
            --no-sidecar --width --resample --mask' -- "$cur"))
        return
    fi
    _filedir '@(bmp|png|tif|tiff|jpg|jpeg)'
} &&
    complete -F _orbenza_cli orbenza-cli
