#!/usr/bin/env bash
# The installed tree works on its own: installed into a temporary prefix and
# then moved elsewhere, its sdf reads the shipped example with no help from
# the environment, and the example program builds against the installed
# package, once through find_package(SdfDriver) and once through pkg-config,
# and writes the copy it should.
#
#   install_test.sh BUILD_DIR SOURCE_DIR CXX "CXXFLAGS" "LDFLAGS" VERSION
set -euo pipefail
build=$1
source=$2
cxx=$3
cxxflags=$4
ldflags=$5
version=$6

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "$*" >&2
  exit 1
}

cmake --install "$build" --prefix "$scratch/staged" > /dev/null
mv "$scratch/staged" "$scratch/prefix"  # nothing may point back to where it was installed
prefix=$scratch/prefix
for file in bin/sdf lib/sdf/SDF.rdd lib/sdf/libQUENDA20.so lib/sdf/libhostdb.a \
  lib/sdf/libsdftable_api.a \
  include/sdf-driver/table/table.h include/sdf-driver/host/work_area.h \
  lib/cmake/SdfDriver/SdfDriverConfig.cmake lib/pkgconfig/sdf-driver.pc \
  share/man/man1/sdf.1 share/bash-completion/completions/sdf; do
  [[ -e $prefix/$file ]] || fail "not installed: $file"
done

# The installed command, run with an empty environment from another folder.
cd "$scratch"
expected_people='NAME,BIRTH,OK,AMOUNT
Smith,1980-05-17,true,1234.50
Jones,2000-12-31,false,-3.00
"Ng, Li",,false,0.00
Müller,1955-02-28,true,99999.99
Okafor,1999-07-04,true,-250.75'
read_people=$(env -i "$prefix/bin/sdf" read "$source/examples/people.sdf" --layout "@$source/examples/people.layout") ||
  fail "the installed sdf cannot read the example"
[[ $read_people == "$expected_people" ]] || fail "the installed sdf read: $read_people"
installed_version=$(env -i "$prefix/bin/sdf" --version)
[[ $installed_version == "sdf $version" ]] || fail "the installed sdf --version: $installed_version"

# Every amount raised by ten per cent, in a field one digit wider.
expected_raised='NAME,BIRTH,OK,AMOUNT
Smith,1980-05-17,true,1357.95
Jones,2000-12-31,false,-3.30
"Ng, Li",,false,0.00
Müller,1955-02-28,true,109999.99
Okafor,1999-07-04,true,-275.83'
check_example() {
  local program=$1 output=$scratch/raised.sdf raised
  rm -f "$output"
  env -i "$program" "$prefix/lib/sdf/SDF.rdd" "$source/examples/people.sdf" "$output" > /dev/null ||
    fail "$program failed"
  raised=$("$prefix/bin/sdf" read "$output" --layout NAME:C:10,BIRTH:D,OK:L,AMOUNT:N:9:2)
  [[ $raised == "$expected_raised" ]] || fail "$program wrote: $raised"
}

cmake -S "$source/examples" -B "$scratch/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" > "$scratch/configure.log" || { cat "$scratch/configure.log" >&2; exit 1; }
cmake --build "$scratch/consumer" > "$scratch/build.log" || { cat "$scratch/build.log" >&2; exit 1; }
check_example "$scratch/consumer/table_example"

read -r -a flags <<< "$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs sdf-driver)"
read -r -a extra <<< "$cxxflags $ldflags"
"$cxx" "${extra[@]}" "$source/examples/table_example.cpp" "${flags[@]}" -o "$scratch/pkg_config_example"
check_example "$scratch/pkg_config_example"
