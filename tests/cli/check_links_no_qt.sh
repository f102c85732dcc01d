#!/bin/sh
# Fails when the executable $1 needs a Qt library, directly (its NEEDED entries) or through any
# library it loads (the loader's list), or carries Qt symbols linked in statically (the same
# check as the controller's, with the nm at $2).
exe=$1
needed=$(readelf -d "$exe") || exit 2
loaded=$(ldd "$exe") || exit 2
status=0
if printf '%s\n%s\n' "$needed" "$loaded" | grep -i 'libQt'; then
  echo "$exe loads Qt" >&2
  status=1
fi
sh "$(dirname "$0")/../controller/check_no_qt.sh" "$2" "$exe" || status=1
exit $status
