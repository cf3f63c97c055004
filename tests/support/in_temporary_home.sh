#!/usr/bin/env bash
# Runs a test program in temporary config and data directories of its own, removed afterwards.
#   in_temporary_home.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
home=$(mktemp -d "${TMPDIR:-/tmp}/orbentix-test-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir "$home/config" "$home/data"
export ORBENTIX_CONFIG_DIR="$home/config" ORBENTIX_DATA_DIR="$home/data"
"$@"
