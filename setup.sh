#!/usr/bin/env bash
# Installs what is missing (Debian 12), builds, then either starts the program,
# runs every test or makes the Debian package.
#
#   ./setup.sh run      install, build, start the window in build/run
#   ./setup.sh test     install, build, run all tests
#   ./setup.sh package  install, build in build-package, make orbenza_<version>_<arch>.deb there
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
# The package's build also needs dpkg-shlibdeps (its dependencies), file and
# dpkg-buildflags.
package_tools=(dpkg-dev file)

# install_missing PACKAGE...
install_missing() {
  local missing=()
  for p in "$@"; do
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

# The package is built on its own, for /usr, with Debian's hardening flags,
# without tests or benchmarks, and with the image libraries linked as shared
# libraries so that their security updates reach the programs.
build_package() {
  local folder="$here/build-package"
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cmake -S "$here" -B "$folder" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DORBENZA_TESTS=OFF -DORBENZA_BENCH=OFF -DORBENZA_STATIC_LIBS=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
  cmake --build "$folder" -j"$(nproc)"
  (cd "$folder" && cpack -G DEB)
}

case "${1:-}" in
  run)
    install_missing "${packages[@]}"
    ensure_french_locale
    build_all
    cmake --build "$build" --target default_textures
    cd "$build/run"
    exec "$build/app/orbenza"
    ;;
  test)
    install_missing "${packages[@]}"
    ensure_french_locale
    build_all -DORBENZA_WERROR=ON
    cd "$build"
    exec ctest --output-on-failure -j"$(nproc)"
    ;;
  package)
    install_missing "${packages[@]}" "${package_tools[@]}"
    build_package
    ;;
  *)
    echo "usage: $0 run|test|package" >&2
    exit 2
    ;;
esac
