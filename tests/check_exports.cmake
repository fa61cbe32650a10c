# Fails unless the module's dynamic symbol table defines exactly the names of
# the export table (TABLES: the tables.cmake that tools/export_tables writes
# from the headers).
#   cmake -DMODULE=SDF.rdd -DTABLES=.../tables.cmake -P check_exports.cmake
execute_process(COMMAND nm -D --defined-only ${MODULE} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\n" defined "${listing}")
list(TRANSFORM defined STRIP)
list(SORT defined)
include(${TABLES})
set(expected ${sdf_exports})
list(TRANSFORM expected REPLACE "^[0-9]+:([^:]+):[0-9]+$" "\\1")
list(SORT expected)
list(LENGTH expected count)
if(NOT count EQUAL 29 OR NOT defined STREQUAL expected)
  message(FATAL_ERROR "exports differ\n  defined:  ${defined}\n  expected: ${expected}")
endif()
message(STATUS "the module exports exactly the ${count} names of the export table")
