#!/usr/bin/env bash
# Installs, builds and starts the program, after adding it to the desktop's application list.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh tasven-cli
bash scripts/install-desktop.sh
exec ./build/tasven-cli "$@"
