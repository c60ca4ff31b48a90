#!/usr/bin/env bash
# Installs what the build and the tests need (Debian, as root). Idempotent:
# only missing packages are fetched.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git patch clang-14 clang-format-14
  juce-modules-source nlohmann-json3-dev libhidapi-dev libfftw3-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  libcurl4-openssl-dev libfreetype-dev libfontconfig1-dev libasound2-dev libjack-jackd2-dev
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxrender-dev libxcomposite-dev libxtst-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth openbox jackd2 fonts-dejavu-core python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
