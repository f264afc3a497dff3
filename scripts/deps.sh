#!/usr/bin/env bash
# Installs everything Sealdex needs to build, test and run on Debian 12.
# Runs as root, or through sudo when it is there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  qt6-base-dev libgl-dev          # the wizard, message boxes and the error dialog
  libjpeg-dev                     # the wizard's pictures
  libxcb1-dev                     # the wizard's window hints on X11
  libdw-dev libelf-dev            # the line-information file producer
  libgtest-dev libgmock-dev libbenchmark-dev
  xdg-utils                       # opening pages and mail in the desktop's programs
  xvfb xauth fonts-dejavu-core    # screenshots and GUI checks without a screen
  xdotool imagemagick             # real keys and clicks in the wizard's checks under Xvfb, and what they show
  desktop-file-utils              # desktop-file-validate, which checks the desktop entry
  fonts-liberation                # Arial-width fonts for the wizard's fixed layout
  chromium firefox-esr nodejs npm # the templates' end-to-end tests, in both browsers
  binutils llvm-14                # addr2line and llvm-symbolizer, to check the line-information file
  clang-14 libclang-rt-14-dev     # libFuzzer, for the fuzz targets in fuzz/
  libssl-dev libargon2-dev        # the strong payload format: AES-256-GCM and Argon2id
  g++-mingw-w64-x86-64-posix      # the Windows build (scripts/build-windows.sh); GoogleTest for it
                                  # is built from libgtest-dev's source
  wine wine64                     # runs the Windows build's tests (xdotool above answers its message boxes)
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A Node.js that is already there (the machine's own) serves as well as Debian's.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -r -a missing <<< "${missing[*]}"
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The npm packages of package-lock.json: the template tests' browser driver,
# and the cryptography that the build bundles into the Strong Password
# template.
(cd "$(dirname "$0")/.." && npm ci --no-audit --no-fund)
