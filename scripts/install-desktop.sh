#!/usr/bin/env bash
# Installs the program's desktop entry and icons for the current user, so that the desktop's
# application list shows it with its icon and matches its window to them:
#   $XDG_DATA_HOME/applications/tasven-cli.desktop
#   $XDG_DATA_HOME/icons/hicolor/<N>x<N>/apps/tasven-cli.png and .../scalable/apps/tasven-cli.svg
# XDG_DATA_HOME defaults to ~/.local/share. The entry starts the program given as the argument,
# by default build/tasven-cli of this tree. Safe to run again: unchanged files are left alone.
#
#   bash scripts/install-desktop.sh [program]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath -m -- "${1:-$root/build/tasven-cli}")
data=${XDG_DATA_HOME:-}
# A relative XDG_DATA_HOME counts as unset, as desktops treat it.
[[ $data == /* ]] || data=$HOME/.local/share

name=tasven-cli
svg=$root/src-ui/public/favicon.svg
sizes=(16 24 32 48 64 128 256 512)

# A control character cannot stand in Exec; nor can "%": the entry would need "%%" there, and GLib
# looks for the program under the path with "%%" before it expands field codes, so the entry
# would not load.
case $program in
  *[[:cntrl:]%]*)
    echo "install-desktop: the program's path holds a control character or \"%\": $program" >&2
    exit 1
    ;;
esac

# Rendered into build/ once per change of the drawing.
cache=$root/build/desktop-icons
if [ ! -f "$cache/stamp" ] || [ "$svg" -nt "$cache/stamp" ]; then
  mkdir -p "$cache"
  for n in "${sizes[@]}"; do
    rsvg-convert --width "$n" --height "$n" --format png --output "$cache/$n.png" "$svg"
  done
  touch "$cache/stamp"
fi

for n in "${sizes[@]}"; do
  install -C -D -m 0644 "$cache/$n.png" "$data/icons/hicolor/${n}x${n}/apps/$name.png"
done
install -C -D -m 0644 "$svg" "$data/icons/hicolor/scalable/apps/$name.svg"

# Exec takes the path as one argument: quoted where it holds a reserved character, with ", `, $
# and \ escaped inside the quotes, and then, as in every string value, each \ written as \\.
exec_value=$program
if [[ ! $program =~ ^[A-Za-z0-9/._+,:@=-]+$ ]]; then
  exec_value=${program//\\/\\\\}
  exec_value=${exec_value//\"/\\\"}
  exec_value=${exec_value//\`/\\\`}
  exec_value=${exec_value//\$/\\\$}
  exec_value="\"$exec_value\""
fi
exec_value=${exec_value//\\/\\\\}
tryexec_value=${program//\\/\\\\}

mkdir -p "$data/applications"
entry=$data/applications/$name.desktop
tmp=$(mktemp "$data/applications/.$name.XXXXXX")
trap 'rm -f "$tmp"' EXIT
while IFS= read -r line; do
  case $line in
    Exec=*) printf 'Exec=%s\n' "$exec_value" ;;
    TryExec=*) printf 'TryExec=%s\n' "$tryexec_value" ;;
    *) printf '%s\n' "$line" ;;
  esac
done < "$root/desktop/$name.desktop.in" > "$tmp"
chmod 0644 "$tmp"
if cmp -s "$tmp" "$entry"; then
  rm -f "$tmp"
else
  mv -f "$tmp" "$entry"
fi
trap - EXIT
