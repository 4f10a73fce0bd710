#!/bin/sh
# VARNEK: set up a Debian machine, build, and run the demo or the tests.
#
#   ./vn.sh demo    build what the demo needs and run it on the emulated PC
#   ./vn.sh test    build everything and run every test (what CI runs)
#   ./vn.sh build   build only (build/)
set -eu
top=$(cd "$(dirname "$0")" && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)

install_packages() {
  missing=""
  for pkg in $(grep -v '^#' scripts/packages.txt); do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing="$missing $pkg"
    fi
  done
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "vn.sh: these Debian packages are missing:$missing" >&2
    echo "vn.sh: run this script as root once to install them." >&2
    exit 1
  fi
  echo "vn.sh: installing missing Debian packages:$missing"
  case "$missing" in *:i386*) dpkg --add-architecture i386 ;; esac
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
}

configure_and_build() {  # dir, build targets...
  dir=$1; shift
  cmake -S . -B "$dir" >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build "$dir" -j "$jobs" --target "$@"
  else
    cmake --build "$dir" -j "$jobs"
  fi
}

cmd=${1:-demo}
case "$cmd" in
  build)
    install_packages
    configure_and_build build
    ;;
  demo)
    install_packages
    configure_and_build build vn_demo
    cd build/demo-data
    exec ../bin/vndemo
    ;;
  test)
    install_packages
    sh scripts/run-tests.sh
    ;;
  *)
    echo "usage: $0 demo|test|build" >&2
    exit 2
    ;;
esac
