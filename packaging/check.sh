#!/usr/bin/env bash
# Builds the Debian package and checks it: its name, control fields and
# contents, the desktop entries, the AppStream metainfo, lintian, and the
# programs, manual pages and completion as installed: unpacked into a scratch
# root (dpkg -x), and, when run as root on a machine without Orbenza installed,
# installed with dpkg -i, used, purged and checked to leave nothing behind.
#
#   packaging/check.sh            make the package (./setup.sh package), then check it
#   packaging/check.sh FILE.deb   check a package made before
#
# Installs the checking tools with apt-get (through sudo when not root). Every
# check is reported; the status is 1 when any failed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

# Each tool's package and a file of it that shows it is there (a package's
# status may read "triggers pending" while another installation runs).
tools=(
  lintian:/usr/bin/lintian
  desktop-file-utils:/usr/bin/desktop-file-validate
  appstream:/usr/bin/appstreamcli
  man-db:/usr/bin/man
  bash-completion:/usr/share/bash-completion/bash_completion
  zsh:/usr/bin/zsh
  dpkg-dev:/usr/bin/dpkg-shlibdeps
)
apt=(apt-get -o DPkg::Lock::Timeout=300)

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

missing=()
for tool in "${tools[@]}"; do
  [ -e "${tool#*:}" ] || missing+=("${tool%%:*}")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" "${apt[@]}" update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi

if [ $# -ge 1 ]; then
  deb=$(realpath "$1")
else
  "$root/setup.sh" package
  version=$(sed -n 's/^project(Orbenza VERSION \([^ ]*\) .*/\1/p' "$root/CMakeLists.txt")
  deb="$root/build-package/orbenza_${version}_$(dpkg --print-architecture).deb"
fi

failures=0
pass() { echo "ok:     $*"; }
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# check DESCRIPTION COMMAND...: passes when COMMAND succeeds.
check() {
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orbenza-package-check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# --- the file, its control fields and its contents -----------------------------------------
[ -f "$deb" ] || { echo "FAILED: no package at $deb" >&2; exit 1; }
version=$(dpkg-deb --field "$deb" Version)
arch=$(dpkg-deb --field "$deb" Architecture)
check "named orbenza_${version}_${arch}.deb" [ "$(basename "$deb")" = "orbenza_${version}_${arch}.deb" ]
check "package orbenza for $(dpkg --print-architecture)" \
  [ "$(dpkg-deb --field "$deb" Package)" = orbenza -a "$arch" = "$(dpkg --print-architecture)" ]

depends=$(dpkg-deb --field "$deb" Depends)
echo "        Depends: $depends"
# Computed from the programs: the C library, Qt, and the image libraries
# (linked as shared libraries in the package).
for library in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libpng16-16 libtiff6 libturbojpeg0; do
  check "depends on $library" grep -q "\b$library\b" <<<"$depends"
done

dpkg-deb --contents "$deb" >"$scratch/contents"
awk '{print $6}' "$scratch/contents" | sed 's|^\./|/|; s|/$||' | sort >"$scratch/paths"
expected_files=(
  /usr/bin/orbenza /usr/bin/orbenza-cli /usr/bin/orbenza-studio
  /usr/share/man/man1/orbenza.1.gz /usr/share/man/man1/orbenza-cli.1.gz /usr/share/man/man1/orbenza-studio.1.gz
  /usr/share/applications/orbenza.desktop /usr/share/applications/orbenza-studio.desktop
  /usr/share/metainfo/org.orbenza.Orbenza.metainfo.xml
  /usr/share/bash-completion/completions/orbenza-cli /usr/share/zsh/vendor-completions/_orbenza-cli
  /usr/share/orbenza/virgin1.bmp /usr/share/orbenza/virgin2.bmp
  /usr/share/locale/fr/LC_MESSAGES/orbenza.mo
  /usr/share/doc/orbenza/copyright /usr/share/doc/orbenza/changelog.gz
)
for side in 16 24 32 48 64 128 256; do
  for icon in orbenza orbenza-studio; do expected_files+=("/usr/share/icons/hicolor/${side}x${side}/apps/$icon.png"); done
done
absent=()
for file in "${expected_files[@]}"; do grep -qxF "$file" "$scratch/paths" || absent+=("$file"); done
check "holds all ${#expected_files[@]} expected files${absent:+ (missing: ${absent[*]})}" [ ${#absent[@]} -eq 0 ]
check "installs under /usr only, nothing in /usr/local" \
  bash -c '! grep -v -e "^/usr\$" -e "^/usr/" "$1" | grep -q . && ! grep -q "^/usr/local" "$1"' _ "$scratch/paths"
check "every file and folder belongs to root:root" bash -c '! awk "\$2 != \"root/root\"" "$1" | grep -q .' _ "$scratch/contents"

# --- unpacked into a scratch root ------------------------------------------------------------
unpacked="$scratch/root"
dpkg-deb -x "$deb" "$unpacked"
share="$unpacked/usr/share"

for entry in "$share"/applications/*.desktop; do
  check "desktop-file-validate $(basename "$entry")" desktop-file-validate "$entry"
done
check "Exec of orbenza.desktop is a desktop start" grep -qx 'Exec=orbenza --desktop' "$share/applications/orbenza.desktop"
for entry in "$share"/applications/*.desktop; do
  icon=$(sed -n 's/^Icon=//p' "$entry")
  check "$(basename "$entry") names an installed icon ($icon)" test -f "$share/icons/hicolor/48x48/apps/$icon.png"
done
metainfo=$share/metainfo/org.orbenza.Orbenza.metainfo.xml
check "appstreamcli validate $(basename "$metainfo")" appstreamcli validate --no-net "$metainfo"
for shot in docs/screenshot.png docs/studio.png; do
  check "metainfo names the README's $shot" grep -q "<image>.*/$shot</image>" "$metainfo"
done
for entry in $(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo"); do
  check "metainfo's launchable $entry is installed" test -f "$share/applications/$entry"
done

# The programs run from the scratch root, finding their catalogue and data beside them.
bin="$unpacked/usr/bin"
check "orbenza-cli --version names $version" bash -c '"$1" --version | grep -qF "$2"' _ "$bin/orbenza-cli" "$version"
work="$scratch/work"
mkdir -p "$work"
cp "$share/orbenza/virgin1.bmp" "$work/earth.bmp"
check "orbenza-cli projects a texture" \
  bash -c 'cd "$1" && "$2" -q earth.bmp >saved && [ "$(cat saved)" != "" ] && [ -s earth45-180-FE.bmp ]' _ "$work" "$bin/orbenza-cli"
check "the projection keeps the texture's size" \
  [ "$(stat -c %s "$work/earth.bmp")" = "$(stat -c %s "$work/earth45-180-FE.bmp" 2>/dev/null)" ]
if [ -x "$root/build/cli/orbenza-cli" ]; then
  # The package's build (shared libraries, Debian's flags) gives the tested build's bytes.
  check "the projection is byte for byte the tested build's" \
    bash -c 'cd "$1" && "$2" -q -o tested.bmp earth.bmp >/dev/null && cmp -s tested.bmp earth45-180-FE.bmp' \
    _ "$work" "$root/build/cli/orbenza-cli"
fi
if locale -a 2>/dev/null | grep -qix 'fr_FR.utf8'; then
  check "orbenza-cli speaks French from the package's catalogue" \
    bash -c 'cd "$1" && LANGUAGE= LC_ALL= LANG=fr_FR.UTF-8 "$2" missing.bmp 2>&1 | grep -q "Impossible d.ouvrir"' \
    _ "$work" "$bin/orbenza-cli"
fi

# The windows on Qt's offscreen platform: the window stays open, so a short
# timeout ends it once it started.
export XDG_RUNTIME_DIR="$scratch/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
windows() { env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$@"; }
check "orbenza-studio --help" bash -c "$(declare -f windows); windows \"\$1\" --help | grep -q -- --latitude" _ "$bin/orbenza-studio"
data="$scratch/data"
mkdir -p "$work/terminal"
(cd "$work/terminal" && XDG_DATA_HOME=$data windows timeout 5 "$bin/orbenza" >/dev/null 2>&1) || true
check "a terminal start makes no user folder" [ ! -e "$data/orbenza" ]
(cd "$work/terminal" && XDG_DATA_HOME=$data windows timeout 5 "$bin/orbenza" --desktop >/dev/null 2>&1) || true
check "a desktop start makes the user folder with the default textures" \
  bash -c 'cmp -s "$1/virgin1.bmp" "$2/virgin1.bmp" && cmp -s "$1/virgin2.bmp" "$2/virgin2.bmp"' _ \
  "$share/orbenza" "$data/orbenza"
check "a desktop start writes nothing where it was started" [ -z "$(ls -A "$work/terminal")" ]

# Manual pages, read as man reads them, without a warning from the formatter.
for page in "$share"/man/man1/*.1.gz; do
  name=$(basename "$page" .1.gz)
  check "man -l $name.1.gz" bash -c 'MANWIDTH=80 man -l "$1" 2>/dev/null | grep -q "^NAME"' _ "$page"
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null || true)
  check "$name.1 formats without warnings${warnings:+: $warnings}" [ -z "$warnings" ]
done
check "orbenza-studio.1 holds every option of --help" bash -c "$(declare -f windows)"'
  for option in $(windows "$1" --help | grep -o -- "--[a-z-]*" | sort -u); do
    zcat "$2" | sed "s/\\\\-/-/g" | grep -q -- "$option" || { echo "missing $option" >&2; exit 1; }
  done' _ "$bin/orbenza-studio" "$share/man/man1/orbenza-studio.1.gz"

# Completion: every long option of --help, and bash's function at work.
options=$("$bin/orbenza-cli" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
for completion in "$share/bash-completion/completions/orbenza-cli" "$share/zsh/vendor-completions/_orbenza-cli"; do
  absent=$(for option in $options; do grep -q -- "$option\b" "$completion" || echo "$option"; done)
  check "$(basename "$completion") completes every option${absent:+ (not: $absent)}" [ -z "$absent" ]
done
check "zsh reads _orbenza-cli" zsh -n "$share/zsh/vendor-completions/_orbenza-cli"
check "bash completes --lat to --latitude" bash -c '
  source /usr/share/bash-completion/bash_completion
  source "$1"
  COMP_WORDS=(orbenza-cli --lat) COMP_CWORD=1 COMP_LINE="orbenza-cli --lat" COMP_POINT=${#COMP_LINE}
  _orbenza_cli orbenza-cli --lat orbenza-cli
  [ "${COMPREPLY[*]}" = --latitude ]' _ "$share/bash-completion/completions/orbenza-cli"

# --- lintian --------------------------------------------------------------------------------
lintian --tag-display-limit 0 --display-info "$deb" >"$scratch/lintian" 2>&1 || true
sed 's/^/        /' "$scratch/lintian"
check "lintian finds no error" bash -c '! grep -q "^E:" "$1"' _ "$scratch/lintian"

# --- a real installation ------------------------------------------------------------------
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: dpkg -i (not root; the scratch root above stands for it)"
elif dpkg-query -W -f='${Status}' orbenza 2>/dev/null | grep -q "ok installed"; then
  echo "skipped: dpkg -i (orbenza is installed already, and is left alone)"
else
  if ! dpkg -i "$deb" >"$scratch/dpkg" 2>&1; then
    DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -f -y -q --no-install-recommends >>"$scratch/dpkg" 2>&1 || true
  fi
  check "dpkg -i installs it" bash -c 'dpkg-query -W -f="\${Status}" orbenza | grep -q "ok installed"' || cat "$scratch/dpkg" >&2
  dpkg-query -L orbenza >"$scratch/installed" 2>/dev/null || true
  check "orbenza-cli on the PATH runs" bash -c '[ "$(command -v orbenza-cli)" = /usr/bin/orbenza-cli ] && orbenza-cli --version >/dev/null'
  check "man finds the three manual pages" bash -c 'man -w orbenza orbenza-cli orbenza-studio >/dev/null'
  dpkg --purge orbenza >>"$scratch/dpkg" 2>&1 || true
  check "dpkg --purge removes it" bash -c '! dpkg-query -W -f="\${Status}" orbenza 2>/dev/null | grep -q "installed"'
  # Folders shared with other packages stay; every file and folder of our own goes.
  left=$(while read -r path; do
    if [ -d "$path" ]; then
      case $path in /usr/share/orbenza | /usr/share/doc/orbenza) echo "$path" ;; esac
    elif [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
  done <"$scratch/installed")
  check "nothing of ours is left${left:+: $left}" [ -z "$left" ]
fi

echo
if [ "$failures" -gt 0 ]; then
  echo "package check: $failures failed ($deb)" >&2
  exit 1
fi
echo "package check: all passed ($deb)"
