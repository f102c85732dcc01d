#!/bin/sh
# Fails when the program or library $1 needs libmodbus to start: directly (its NEEDED entries)
# or through any library it loads (the loader's list). Remote cards and the service load it
# when they are used.
file=$1
needed=$(readelf -d "$file") || exit 2
loaded=$(ldd "$file") || exit 2
if printf '%s\n%s\n' "$needed" "$loaded" | grep -i 'libmodbus'; then
  echo "$file needs libmodbus at start" >&2
  exit 1
fi
exit 0
