#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the tools need. Safe to run again.
set -euo pipefail

packages=(
  build-essential g++ gcc cmake ninja-build ccache pkg-config
  clang libclang-rt-14-dev lld
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  binutils-mips-linux-gnu gcc-mips-linux-gnu strace
  libxxhash-dev nlohmann-json3-dev zlib1g-dev libzstd-dev libzip-dev libfreetype-dev libimgui-dev libstb-dev
  libsdl2-dev libx11-dev libxtst-dev xvfb xauth xfonts-base libglib2.0-dev libglib2.0-bin xdg-utils
  libvulkan-dev libvulkan-volk-dev mesa-vulkan-drivers vulkan-validationlayers
  glslang-tools spirv-tools spirv-headers
  g++-mingw-w64-x86-64-posix directx-headers-dev wine wine64
  zenity
)

# The launcher's fonts are npm packages: the npm that the machine's nodejs brings, else Debian's.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Dependencies that are no Debian package go to a folder outside the repository; CMake reads the
# same folder (ZVK_DEPS_DIR) and pins the SHA-256 of each file it uses.
deps="${ZVK_DEPS_DIR:-$HOME/.cache/zvk-deps}"
npm_package() {  # <name@exact version> <folder under $deps>
  local spec=$1 folder="$deps/$2" scratch
  [ -f "$folder/package.json" ] && return 0
  scratch=$(mktemp -d)
  # npm pack checks the tarball against the registry's integrity digest.
  (cd "$scratch" && npm pack --silent "$spec" >/dev/null)
  rm -rf "$folder.partial"
  mkdir -p "$folder.partial"
  tar -xzf "$scratch"/*.tgz -C "$folder.partial" --strip-components=1
  rm -rf "$scratch" "$folder"
  mv "$folder.partial" "$folder"
}
npm_package @fontsource/barlow@5.3.0 fontsource-barlow-5.3.0
npm_package @fontsource/chakra-petch@5.3.0 fontsource-chakra-petch-5.3.0
