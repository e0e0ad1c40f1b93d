#!/usr/bin/env bash
# Installs what is missing (Debian packages), builds the test configuration
# and runs every test. Its exit status is ctest's.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"

# The Qt 6 packages serve the converter's window, Xvfb and its fonts the test that shows it in a real
# window; libssl-dev and libsqlite3-dev serve only the benchmarks, as their reference; the engines never
# link them.
PACKAGES=(g++ cmake ninja-build pkg-config python3 ccache libicu-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev libbz2-dev locales
          qt6-base-dev qt6-qpa-plugins xvfb xauth fonts-dejavu-core
          libssl-dev libsqlite3-dev mold)

missing=()
for pkg in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "Missing Debian packages: ${missing[*]}" >&2
    echo "Install them as root (or run ./test.sh as root)." >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

jobs=$(nproc)
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Test
cmake --build build/test -j "$jobs"
cd build/test
exec ctest --output-on-failure -j "$jobs" --timeout 300
