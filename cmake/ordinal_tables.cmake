# Reads the project's two tables: the module's exports (driver/exports.h) and
# the runtime services (host/services.h), each with its ordinals. Sets
# sdf_exports and host_services to lists of "ordinal:name" entries, and
# sdf_export_names to the exported names alone.
function(read_ordinal_tables source)
  file(READ ${source}/driver/exports.h exports_header)
  string(REGEX MATCHALL "\n  X\\([0-9]+, [A-Za-z]+\\)" exports "${exports_header}")
  list(TRANSFORM exports REPLACE ".*X\\(([0-9]+), ([A-Za-z]+)\\)" "\\1:\\2")
  file(READ ${source}/host/services.h services_header)
  string(REGEX MATCHALL "X\\([0-9]+, [^,]+, Host[A-Za-z]+," services "${services_header}")
  list(TRANSFORM services REPLACE "X\\(([0-9]+), [^,]+, (Host[A-Za-z]+)," "\\1:\\2")
  set(names ${exports})
  list(TRANSFORM names REPLACE "^[0-9]+:" "")
  set(sdf_export_names ${names} PARENT_SCOPE)
  set(sdf_exports ${exports} PARENT_SCOPE)
  set(host_services ${services} PARENT_SCOPE)
endfunction()
