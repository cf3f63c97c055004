#!/usr/bin/env bash
# Makes the committed captures anew, each beside what the tool printed, recorded and exited with:
#   linux-sim    a session of a simulated card, made on Linux
#   wine-sim     the same session, made under wine with orbentix.exe
#   wine-driver  the card's driver under wine, where there is no card
# Each folder's `args` is the session (@CSV@ stands for the stream's file). tests/cli/test_capture.py
# replays them.
#   tests/data/captures/make.sh [LINUX_BUILD [WIN64_BUILD]]    (default build/cap, build/cap-win64)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
linux=$(realpath "${1:-build/cap}")
win64=$(realpath "${2:-build/cap-win64}")
wine=${WINE64:-/usr/lib/wine/wine64}

work=$(mktemp -d "${TMPDIR:-/tmp}/orbentix-captures-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/data" "$work/config"
unset ORBENTIX_CAPTURE ORBENTIX_REPLAY ORBENTIX_SIM_CARDS ORBENTIX_SIM_FAULTS ORBENTIX_DEBUG
export ORBENTIX_SIM_LATENCY_US=0 ORBENTIX_DATA_DIR=$work/data ORBENTIX_CONFIG_DIR=$work/config
export WINEPREFIX=$win64/wine-prefix WINEDEBUG=-all WINEPATH="Z:$win64/src"

# capture FOLDER PROGRAM...
capture() {
    local name=$1 folder=$here/$1 csv=$work/stream.csv line
    shift
    read -r line < "$folder/args"
    rm -f "$csv" "$folder/stream.csv"
    # shellcheck disable=SC2086  # the session's words
    "$@" --capture "$folder/session.otc" ${line//@CSV@/$csv} > "$work/stdout" 2> "$work/stderr" && code=0 || code=$?
    echo "$code" > "$folder/exit"
    tr -d '\r' < "$work/stdout" > "$folder/stdout.txt"
    # What a recording says of its own making (its start, the version) differs run by run.
    if [ -f "$csv" ]; then
        tr -d '\r' < "$csv" | grep -v -e '^# start_time_utc:' -e '^# program_version:' > "$folder/stream.csv"
    fi
    echo "$name: exit $code, $(wc -c < "$folder/session.otc") bytes"
}

capture linux-sim "$linux/src/cli/orbentix"
capture wine-sim "$wine" "$win64/src/cli/orbentix.exe"
capture wine-driver "$wine" "$win64/src/cli/orbentix.exe"
