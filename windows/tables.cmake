# Reads the two tables the Windows build is made from: the module's exports
# (driver/exports.h) and the runtime services (host/services.h), each with
# its ordinals. Sets sdf_exports and host_services to lists of
# "ordinal:name" entries.
function(read_ordinal_tables source)
  file(READ ${source}/driver/exports.h exports_header)
  string(REGEX MATCHALL "\n  X\\([0-9]+, [A-Za-z]+\\)" entries "${exports_header}")
  set(exports "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*X\\(([0-9]+), ([A-Za-z]+)\\)" "\\1:\\2" pair "${entry}")
    list(APPEND exports ${pair})
  endforeach()
  file(READ ${source}/host/services.h services_header)
  string(REGEX MATCHALL "X\\([0-9]+, [^,]+, Host[A-Za-z]+," entries "${services_header}")
  set(services "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "X\\(([0-9]+), [^,]+, (Host[A-Za-z]+)," "\\1:\\2" pair "${entry}")
    list(APPEND services ${pair})
  endforeach()
  set(sdf_exports ${exports} PARENT_SCOPE)
  set(host_services ${services} PARENT_SCOPE)
endfunction()
