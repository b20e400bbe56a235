#!/usr/bin/env bash
# Installs what is missing (Debian 12), builds, then either starts the program
# or runs every test.
#
#   ./setup.sh run    install, build, start the window in build/run
#   ./setup.sh test   install, build, run all tests
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$here/build"

packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-translations-l10n libgl-dev libxcb1-dev
  libcli11-dev libsleef-dev
  libpng-dev libtiff-dev libturbojpeg0-dev help2man gettext
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  locales fonts-dejavu-core fonts-liberation
)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The French locale, for the French messages and their tests (which build it
# themselves where they cannot have it).
ensure_french_locale() {
  locale -a 2>/dev/null | grep -qix 'fr_FR.utf8' && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "fr_FR.UTF-8 is missing: French messages need it"; return 0; }
    sudo=(sudo)
  fi
  "${sudo[@]}" sed -i 's/^# *\(fr_FR\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  "${sudo[@]}" locale-gen
}

build_all() {
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build "$build" -j"$(nproc)"
}

case "${1:-}" in
  run)
    install_missing
    ensure_french_locale
    build_all
    cmake --build "$build" --target default_textures
    cd "$build/run"
    exec "$build/app/orbenza"
    ;;
  test)
    install_missing
    ensure_french_locale
    build_all -DORBENZA_WERROR=ON
    cd "$build"
    exec ctest --output-on-failure -j"$(nproc)"
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
