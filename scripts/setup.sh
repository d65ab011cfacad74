#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the tools need. Safe to run again.
set -euo pipefail

packages=(
  build-essential g++ gcc cmake ninja-build ccache pkg-config
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  binutils-mips-linux-gnu strace
  libxxhash-dev nlohmann-json3-dev zlib1g-dev libzstd-dev libstb-dev
  libsdl2-dev libx11-dev xvfb xauth
  libvulkan-dev libvulkan-volk-dev mesa-vulkan-drivers vulkan-validationlayers
  glslang-tools spirv-tools spirv-headers
  g++-mingw-w64-x86-64-posix directx-headers-dev wine wine64
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
