#!/usr/bin/env bash
# Installs what is missing, builds the web interface and the program (build/tasven-cli).
#
#   scripts/build.sh [TARGET...]   without targets, everything: the program, tests and benchmarks
# Each step is skipped when its inputs are unchanged, so a second run on an unchanged tree
# takes about a second.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# The interface build rewrites every file of src-ui/dist, which would make the C++ build pack
# all of them again: run it only when what it reads changed (its sources, the npm packages,
# the generators, the VITE_ settings).
ui_inputs_hash() {
  {
    find src-ui package.json package-lock.json scripts -path src-ui/dist -prune -o -type f \
      ! -name '*.sh' -print0 | LC_ALL=C sort -z | xargs -0 sha256sum
    env | LC_ALL=C grep '^VITE_' | LC_ALL=C sort || true
  } | sha256sum | cut -d' ' -f1
}
mkdir -p build
ui_stamp=build/ui-inputs.sha256
if [ ! -f src-ui/dist/index.html ] || [ ! -f "$ui_stamp" ] || [ "$(cat "$ui_stamp")" != "$(ui_inputs_hash)" ]; then
  rm -f "$ui_stamp"
  npm run --silent build -- --logLevel warn
  # Taken after the build: it draws the default wallpaper into src-ui/public when missing.
  ui_inputs_hash > "$ui_stamp"
fi

# Configure once; Ninja re-runs CMake by itself when a CMakeLists.txt changes.
build_type=${BUILD_TYPE:-RelWithDebInfo}
if [ ! -f build/build.ninja ] || [ "$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' build/CMakeCache.txt)" != "$build_type" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
fi
ninja -C build "$@"
