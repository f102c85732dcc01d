#!/bin/sh
# The man page tells a bench author the controller's rule on several cards, and how to read a
# card back without releasing its outputs.
set -e
page=$1
grep -qF 'closing one card makes the others not ready for data' "$page"
grep -qF '.BR "read \-\-direction output" .' "$page"
