#!/usr/bin/env bash
# Takes the README's picture of the status page: runs the built server in a
# scratch folder with AdminListen on loopback, logs three desktop clients in
# with quorcall, loads the page in headless Chromium and writes
# docs/status-page.png. It then checks that the page's figures are the ones
# quorctl reports. Needs chromium and a CJK font (scripts/install-deps.sh).
#
#   scripts/status-page-screenshot.sh [BUILD_FOLDER]   (default: build)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target QuorServerBZ quorcall quorctl

work="$(mktemp -d)"
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/server" "$work/run" "$work/xdg"
chmod 700 "$work/xdg"
cp "$build/host/QuorServerBZ" "$work/server/"
printf '[ServerConfig]\r\nAdminListen=127.0.0.1:0\r\n' > "$work/server/QuorServerBZ.dat"
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Borland\\Socket Server\\Settings]\r\n"Port"=dword:00000000\r\n' \
  > "$work/registry.reg"

export QT_QPA_PLATFORM=offscreen QUOR_RUNTIME_DIR="$work/run" XDG_RUNTIME_DIR="$work/xdg" \
  QUOR_REGISTRY_FILE="$work/registry.reg" QUOR_SYSTEMD_UNIT_DIR="$work/units"
unset DISPLAY WAYLAND_DISPLAY
"$work/server/QuorServerBZ" 2> "$work/server.log" &
server=$!
for _ in $(seq 300); do
  grep -q "admin listener on" "$work/server.log" && grep -q "listening on port" "$work/server.log" && break
  sleep 0.1
done
port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$work/server.log" | head -n 1)
admin=$(sed -n 's/.*admin listener on [^ ]* port \([0-9]*\).*/\1/p' "$work/server.log" | head -n 1)
[ -n "$port" ] && [ -n "$admin" ] || { cat "$work/server.log"; exit 1; }

# quorcall's connection ends with its commands; the online entries stay (as
# after any closed connection), and they are what the page shows.
login() {
  "$build/tools/quorcall" --port "$port" call NetClientLogin "s:$1" s:QuorData01 "s:$2" "s:$3" \
    "s:$4" "s:$5" out:i out:s > /dev/null
}
ctl() { "$build/tools/quorctl" --socket "$work/run/NT_QuorServerBZ.ctl" "$@"; }
login "{5C1A}" 01 前台-01 10.0.0.11 张三
login "{5C1B}" 02 仓库-02 10.0.0.12 李四
login "{5C1C}" 03 财务-03 10.0.0.13 王五

chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1100,900 \
  --screenshot="$root/docs/status-page.png" "http://127.0.0.1:$admin/" 2> /dev/null
echo "wrote $root/docs/status-page.png"

# The page's figures are quorctl's.
page=$(curl -s "http://127.0.0.1:$admin/")
online=$(printf '%s' "$page" | sed -n 's/.*id="online">\([0-9]*\)<.*/\1/p')
expected=$(ctl --json status | sed -n 's/.*"onlineSessions":\([0-9]*\).*/\1/p')
if [ "$online" != "$expected" ]; then
  echo "the page shows $online online, quorctl $expected" >&2
  exit 1
fi
echo "page and quorctl agree: $online online"
