#!/usr/bin/env bash
# The installed package is found by the system's interpreter with no help
# from the environment: the build's own install (staged under DESTDIR) reads
# the shipped example, and under the prefixes /usr and /usr/local the
# package's folder is one that interpreter searches.
#
#   install_test.sh BUILD_DIR SOURCE_DIR PYTHON
set -euo pipefail
build=$1
source=$2
python=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "$*" >&2
  exit 1
}
searched=$(env -i "$python" -c 'import sys; print("\n".join(sys.path))')
is_searched() { grep -qxF "$1" <<< "$searched"; }

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$scratch/staged cmake --install "$build" > /dev/null
package=$(find "$scratch/staged" -name __init__.py -path '*/sdfdriver/*' -printf '%h\n')
[[ -n $package ]] || fail "sdfdriver is not installed"
folder=${package%/sdfdriver}
is_searched "${folder#"$scratch/staged"}" || fail "$python does not search ${folder#"$scratch/staged"} (prefix $prefix)"
read_people=$(cd "$scratch" && env -i PYTHONPATH="$folder" "$python" -c '
import sys, sdfdriver
frame = sdfdriver.read(sys.argv[1], "@" + sys.argv[2])
print(",".join(frame.columns), len(frame), frame["NAME"][3])' \
  "$source/examples/people.sdf" "$source/examples/people.layout") || fail "the installed sdfdriver cannot read the example"
[[ $read_people == "NAME,BIRTH,OK,AMOUNT 5 Müller" ]] || fail "the installed sdfdriver read: $read_people"

for other in /usr /usr/local; do
  cmake -S "$source" -B "$scratch/configured$other" -DCMAKE_INSTALL_PREFIX="$other" -DSDF_TESTS=OFF \
    > "$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log" >&2; exit 1; }
  destination=$(grep -o '"${CMAKE_INSTALL_PREFIX}/[^"]*/sdfdriver"' "$scratch/configured$other/python/cmake_install.cmake" |
    head -n 1 | sed -e 's/^"${CMAKE_INSTALL_PREFIX}//' -e 's|/sdfdriver"$||')
  [[ -n $destination ]] || fail "prefix $other: no folder for sdfdriver"
  is_searched "$other$destination" || fail "prefix $other: $python does not search $other$destination"
done
