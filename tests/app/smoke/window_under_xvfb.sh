#!/usr/bin/env bash
# The real program on a virtual X display (the xcb platform): it must start, draw its window
# and still be running after a few seconds; the screen is saved as a PNG.
#   window_under_xvfb.sh PROGRAM SCREEN_GRAB OUTPUT.png
set -euo pipefail
program="$1" grab="$2" output="$3"
unset QT_QPA_PLATFORM
"$program" --help | grep -q "^usage: "  # the usage on standard output, exit 0, no window
exec xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$1" --sim-cards 6,17 & pid=$!
  sleep 4
  kill -0 "$pid" || { echo "the program ended early"; exit 1; }
  status=0
  "$2" "$3" || status=$?
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  exit "$status"' smoke "$program" "$grab" "$output"
