#!/usr/bin/env bash
# The program's main job. With a display: the wizard. Without one: a batch lock
# of the bundled sample page into demo/, and where the locked page lies.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/sealdex
fi
rm -rf demo && mkdir demo
cp samples/welcome.html demo/welcome.html
template="Plain Password"
[ -d "build/Templates/$template" ] || template=$(ls build/Templates | head -n 1)
build/sealdex "$template" demo/welcome.html demo/welcome_original.html "bramble" </dev/null
echo "Locked page: $PWD/demo/welcome.html (password: bramble; original kept in demo/welcome_original.html)"
