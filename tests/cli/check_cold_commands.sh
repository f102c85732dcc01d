#!/bin/sh
# Fails when the start-up of the executable $1 would run code of the cold commands: the files
# cli/cold_sections.ld moves out of the way must have no static initializer (it runs at every
# start, whatever the command), and their code must be in the section of its own (nm at $2); the
# functions the short commands run must be in theirs (cli/start_path_sections.ld).
exe=$1
nm=${2:-nm}
status=0
symbols=$("$nm" "$exe") || exit 2
for file in watch recording run_command script_syntax script_input script_runner script_reports; do
  if printf '%s\n' "$symbols" | grep -q "_GLOBAL__sub_I_$file\.cpp"; then
    echo "$file.cpp has a static initializer: it runs at every start of $exe" >&2
    status=1
  fi
done
if ! readelf -SW "$exe" | grep -q '\.text\.cold_commands'; then
  echo "$exe has no .text.cold_commands section: cli/cold_sections.ld was not applied" >&2
  status=1
fi
if ! readelf -SW "$exe" | grep -q '\.text\.start_path'; then
  echo "$exe has no .text.start_path section: cli/start_path_sections.ld was not applied" >&2
  status=1
fi
exit $status
