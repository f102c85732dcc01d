#!/bin/sh
# Fails when the library or program $2 (read with the nm at $1) defines or references a Qt
# symbol: the controller, the drivers and the command-line tool must link and run without Qt.
symbols=$("$1" -C "$2") || exit 2
if printf '%s\n' "$symbols" | grep -E '(^| )(Q(Object|String|Widget|Core|Gui|Application|Meta|ByteArray|Variant|List|Event)|QtPrivate|qt_)'; then
  echo "$2 refers to Qt" >&2
  exit 1
fi
