#!/usr/bin/env bash
# The bash completion of sdf, run as bash runs it: the words typed so far in
# COMP_WORDS, the candidates it leaves in COMPREPLY.
#
#   completion_test.sh SDF COMPLETION
set -uo pipefail
sdf=$1
source "$2"

# Completes the words of $1 (the last one the word being typed) with sdf as
# the command's first word; prints the candidates, sorted, on one line.
complete_words() {
  read -r -a COMP_WORDS <<< "$1"
  COMP_WORDS=("$sdf" "${COMP_WORDS[@]}")
  [[ $1 == *" " || -z $1 ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _sdf
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

status=0
# words typed | a candidate list that must be exact (=) or must contain these (~)
while IFS='|' read -r words kind expected; do
  got=$(complete_words "$words")
  matched=true
  case $kind in
    =) [[ $got == "$expected" ]] || matched=false ;;
    ~) for candidate in $expected; do [[ " $got " == *" $candidate "* ]] || matched=false; done ;;
  esac
  if ! $matched; then
    echo "'sdf $words': expected ($kind) '$expected', got '$got'" >&2
    status=1
  fi
done << 'CASES'
|~|read write get info check --help --version
re|=|read
--v|=|--version
read --f|~|--format --first
read people.sdf --format |~|csv jsonl table
read people.sdf --format j|=|jsonl
write out.sdf --charset |=|cp437 cp850 utf-8 windows-1252
get people.sdf --keep|=|--keep-blanks
info people.sdf --|=|--help --layout
check people.sdf --layout |=|
read people.sdf --keep-blanks --q|=|--quiet
CASES
exit $status
