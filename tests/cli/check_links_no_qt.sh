#!/bin/sh
# Fails when the executable $1 needs a Qt library, directly (its NEEDED entries) or through any
# library it loads (the loader's list), or carries Qt symbols linked in statically.
exe=$1
needed=$(readelf -d "$exe") || exit 2
loaded=$(ldd "$exe") || exit 2
symbols=$(nm -C "$exe" 2>/dev/null)
status=0
if printf '%s\n%s\n' "$needed" "$loaded" | grep -i 'libQt'; then
  echo "$exe loads Qt" >&2
  status=1
fi
if printf '%s\n' "$symbols" | grep -E '(^| )(Q(Object|String|Widget|Core|Gui|Application|Meta|ByteArray|Variant|List|Event)|QtPrivate|qt_)'; then
  echo "$exe contains Qt code" >&2
  status=1
fi
exit $status
