#!/usr/bin/env bash
# Cross-builds Sealdex for 64-bit Windows into build-windows/ (or the folder
# given as the first argument) with Debian's mingw-w64: sealdex.exe,
# leavenote.exe, sealdex.RLI, Templates\ and Manual\ side by side, ready to
# zip. Extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
shift || true
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
# sealdex.RLI beside sealdex.exe: written by makerli, a program of this
# machine that reads the DWARF of the PE file, through the target
# sealdex_line_info where the build defines one.
if cmake --build "$dir" --target help | grep -w sealdex_line_info >/dev/null; then
  cmake --build "$dir" --target sealdex_line_info
else
  echo "build-windows: no line-information step in this build; sealdex.RLI is not written" >&2
fi
