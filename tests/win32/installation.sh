#!/bin/sh
# The Windows installation is a folder a user can zip and run elsewhere: the files it must hold,
# programs that need no DLL beyond the system's and the library beside them, and the installed
# program answering from there.
#   installation.sh BUILD_DIR OBJDUMP WINE64
set -eu
build=$1 objdump=$2 wine=$3
folder=$build/installation-test
rm -rf "$folder"
cmake --install "$build" --prefix "$folder" >/dev/null
for file in bin/orbentix.exe bin/orbentix.dll include/level1/level1.h include/types/level1_types.h \
            lib/liborbentix.dll.a python/orbentix/__init__.py python/orbentix/_native.py; do
  [ -f "$folder/$file" ] || { echo "missing from the installation: $file"; exit 1; }
done
for program in bin/orbentix.exe bin/orbentix.dll; do
  others=$("$objdump" -p "$folder/$program" | sed -n 's/^\s*DLL Name: //p' |
           grep -viE '^(kernel32|advapi32|msvcrt|user32|orbentix)\.dll$' || true)
  [ -z "$others" ] || { echo "$program needs DLLs a plain Windows lacks: $others"; exit 1; }
done
# From the installed folder alone (no search path into the build).
cd "$folder/bin"
unset WINEPATH
out=$("$wine" ./orbentix.exe --sim-cards 6 list)
echo "$out"
echo "$out" | grep -q '^slot 0: '
rm -rf "$folder"
