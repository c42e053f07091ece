#!/usr/bin/env bash
# Takes the README's pictures of the console: starts a private Xvfb display,
# draws the main window (with its icon and the private engine's panel), the
# socket transport window and the engine's log viewer with Chinese texts and
# a few clients online, and writes docs/console-main.png,
# docs/console-sockets.png and docs/console-engine-log.png; then the SMS
# windows over a small local database (docs/sms-*.png). Needs xvfb and a CJK
# font (scripts/install-deps.sh).
#
#   scripts/console-screenshots.sh [BUILD_FOLDER]   (default: build)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target console_screenshots sms_screenshots

display=":$((90 + RANDOM % 400))"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.1
done

for program in console/console_screenshots sms/sms_screenshots; do
  DISPLAY="$display" QT_QPA_PLATFORM=xcb LANG=zh_CN.UTF-8 "$build/tests/$program" "$root/docs"
done
