#!/usr/bin/env bash
# The records' benchmark on SQLite and on a PostgreSQL server of its own (started here on
# 127.0.0.1, removed after), both engines from one run.
#   bench/run_records_bench.sh BUILD_DIR     e.g. build/release
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
here=$(cd "$(dirname "$0")/.." && pwd)
state=$(mktemp -d)
trap '"$here/tests/records/postgres_server.sh" remove "$state" >/dev/null 2>&1 || true; rm -rf "$state"' EXIT
url=$("$here/tests/records/postgres_server.sh" start "$state")
ORBENTIX_BENCH_POSTGRES=$url "$build/bench/records_bench" "$build/src/cli/orbentix"
