#!/usr/bin/env bash
# The manual page names the same commands and options as the command's own
# help: for every command, the options of `sdf COMMAND --help` against those
# of its SYNOPSIS lines and of its section under COMMANDS; the options of
# `sdf --help` against the OPTIONS section; the version in the page's footer.
#
#   man_page_test.sh SDF PAGE
set -euo pipefail
sdf=$1
page=$2

# "COMMAND OPTION" lines of the command's help (--help itself left out).
help_options() {
  local command
  {
    "$sdf" --help | sed -n 's/^  \(-[a-zA-Z],\)\{0,1\}\(--[a-z][a-z0-9-]*\).*/sdf \2/p'
    for command in $(commands_in_help); do
      "$sdf" "$command" --help | sed -n "s/^  \(-[a-zA-Z],\)\{0,1\}\(--[a-z][a-z0-9-]*\).*/$command \2/p"
    done
  } | grep -v -- ' --help$' || true
}
commands_in_help() {
  "$sdf" --help | sed -n '/^Subcommands:/,$s/^  \([a-z][a-z0-9-]*\) .*/\1/p'
}

# "PLACE COMMAND OPTION" lines of the page: PLACE is synopsis or section.
page_options() {
  sed 's/\\-/-/g' "$page" | awk -v known="$(commands_in_help | tr '\n' ' ')" '
    BEGIN { split(known, list, " "); for (i in list) isCommand[list[i]] = 1 }
    function emit(place, command, line,   rest) {
      rest = line
      while (match(rest, /--[a-z][a-z0-9-]*/)) {
        option = substr(rest, RSTART, RLENGTH)
        if (option != "--help") print place, command, option
        rest = substr(rest, RSTART + RLENGTH)
      }
    }
    /^\.SH/ { part = $2; command = ""; next }
    part == "SYNOPSIS" && /^\.SY/ { first = 1; command = "sdf"; next }
    part == "SYNOPSIS" && first { first = 0; if ($1 == ".B" && ($2 in isCommand)) command = $2 }
    part == "SYNOPSIS" { emit("synopsis", command, $0); next }
    part == "COMMANDS" && /^\.SS/ { command = $2; if (!(command in isCommand)) print "unknown", command, "-"; next }
    part == "OPTIONS" { command = "sdf" }
    (part == "COMMANDS" || part == "OPTIONS") && afterTag { emit("section", command, $0) }
    { afterTag = /^\.(TP|TQ)/ }
  '
}

helped=$(help_options | sort -u)
if [[ -z $helped ]]; then
  echo "no options found in the help of $sdf" >&2
  exit 1
fi
listed=$(page_options)
status=0
if grep -q '^unknown' <<< "$listed"; then
  echo "the page has a section for a command the help does not name:" >&2
  grep '^unknown' <<< "$listed" | cut -d' ' -f2 >&2
  status=1
fi
for place in synopsis section; do
  documented=$(grep "^$place " <<< "$listed" | cut -d' ' -f2- | sort -u)
  # The SYNOPSIS shows --help and --version of the command itself; OPTIONS
  # is where the top level's options are described.
  if [[ $place == synopsis ]]; then
    expected=$(grep -v '^sdf ' <<< "$helped" || true)
    documented=$(grep -v '^sdf ' <<< "$documented" || true)
  else
    expected=$helped
  fi
  missing=$(comm -23 <(echo "$expected") <(echo "$documented") | sed '/^$/d')
  stale=$(comm -13 <(echo "$expected") <(echo "$documented") | sed '/^$/d')
  if [[ -n $missing ]]; then
    echo "in --help but not in the page's $place:" >&2
    echo "$missing" >&2
    status=1
  fi
  if [[ -n $stale ]]; then
    echo "in the page's $place but not in --help:" >&2
    echo "$stale" >&2
    status=1
  fi
done

# The page's footer names the version the command reports.
version=$("$sdf" --version)
if ! grep -q "^\.TH SDF 1 [^ ]* \"$version\"" "$page"; then
  echo "the page's .TH line does not name '$version': $(grep '^\.TH' "$page")" >&2
  status=1
fi

# The page formats with no warning.
if command -v groff > /dev/null; then
  warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
  if [[ -n $warnings ]]; then
    echo "groff: $warnings" >&2
    status=1
  fi
fi
exit $status
