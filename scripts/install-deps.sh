#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test the program.
# Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config
  libboost1.81-dev nlohmann-json3-dev libbrotli-dev libre2-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libsimdjson-dev libicu-dev libsqlite3-dev libglib2.0-dev
  libgtest-dev libgmock-dev libsecret-1-dev
  # the pane tools' screen text: a terminal emulator without display, a line diff
  libvterm-dev libdtl-dev
  # the checked build: AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer (their
  # runtimes are only a recommendation of clang, which --no-install-recommends skips)
  clang libclang-rt-14-dev
  # private session buses: a real Secret Service for the password store, the file-manager test
  dbus dbus-daemon gnome-keyring
  # the remote form's window test runs its own sshd on loopback
  openssh-server
  # real-window tests
  xvfb xauth x11-utils webkit2gtk-driver imagemagick
  # browser tests of the interface
  chromium
  # the agents' hook script, the tests that run it and the checker that reads it
  python3 python3-pyflakes
  # the terminal's fallbacks for Chinese, Japanese and Korean (all 20,9xx common ideographs,
  # the 11,172 Hangul syllables and kana in 5 MB, with a monospaced face; Noto CJK adds rare
  # ideographs for 91 MB) and for symbols such as U+23F5 (3 MB; Noto's symbols come in a 42 MB
  # package)
  fonts-wqy-microhei fonts-symbola
  # the desktop entry's icons (scripts/install-desktop.sh) and its check
  librsvg2-bin desktop-file-utils
)

# One dpkg-query for all of them: a call per package made an unchanged rebuild wait.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${APT_PACKAGES[@]}" 2>/dev/null |
  awk '$NF == "installed" && $(NF-1) == "ok" { sub(/:.*/, "", $1); print $1 }' || true)
declare -A have=()
for p in $installed; do have[$p]=1; done
missing=()
for p in "${APT_PACKAGES[@]}"; do
  [ -n "${have[$p]:-}" ] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "[install] apt-get install ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "[install] Node.js 20.19 or later with npm is required" >&2
  exit 1
fi

# npm packages: reinstall only when the lock file changed since the last install.
stamp=node_modules/.lock-stamp
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  echo "[install] npm ci"
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" > "$stamp"
fi
