#!/usr/bin/env bash
# Takes the README's pictures of the SMS windows: starts a private Xvfb
# display, draws each window over a small local database with Chinese texts
# and writes docs/sms-*.png. Needs xvfb and a CJK font (scripts/install-deps.sh).
#
#   scripts/sms-screenshots.sh [BUILD_FOLDER]   (default: build)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target sms_screenshots

display=":$((90 + RANDOM % 400))"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.1
done

DISPLAY="$display" QT_QPA_PLATFORM=xcb LANG=zh_CN.UTF-8 \
  "$build/tests/sms/sms_screenshots" "$root/docs"
