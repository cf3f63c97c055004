#!/usr/bin/env bash
# The shared library exports exactly the functions that level1.h declares: a declaration
# without a definition, or anything else the library lets out, fails.
#   exports_match_header.sh LEVEL1_H LIBORBENTIX_SO|ORBENTIX_DLL
set -euo pipefail
header="$1" library="$2"

declared="$(grep -oE '^ORBENTIX_API [^(]*[ *]([A-Za-z_][A-Za-z0-9_]*)\(' "$header" |
            sed -E 's/.*[ *]([A-Za-z_][A-Za-z0-9_]*)\($/\1/' | sort)"
if [[ "$library" == *.dll ]]; then
  # A Windows DLL: the names of its export table.
  exported="$(x86_64-w64-mingw32-objdump -p "$library" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
              sed -nE 's/^[[:space:]]*\[ *[0-9]+\] ([A-Za-z_][A-Za-z0-9_]*)$/\1/p' | sort)"
else
  # The linker's own markers and the sanitizer runtimes' hooks are no part of the interface.
  exported="$(nm -D --defined-only "$library" | awk '{print $3}' |
              grep -vE '^(_init|_fini|_edata|_end|__bss_start)$|^_*(asan|ubsan|tsan|sanitizer|odr_asan)' |
              sort)"
fi

if [ -z "$declared" ]; then
  echo "no ORBENTIX_API declarations found in $header" >&2
  exit 1
fi
if ! diff -u <(printf '%s\n' "$declared") <(printf '%s\n' "$exported") >&2; then
  echo "exports of $library differ from the declarations of $header (- declared only, + exported only)" >&2
  exit 1
fi
echo "$(printf '%s\n' "$declared" | wc -l) functions declared and exported"
