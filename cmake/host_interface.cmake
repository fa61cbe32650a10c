# The interface between the host and the module as the build sees it: the
# calling conventions, which are the host's to decide, and the files made
# from the export and service tables of the headers.

# One convention for the module's exports and methods, one for the host
# runtime's services: they belong to two parties. Only a 32-bit x86 build
# has a choice.
set(SDF_EXPORT_CALL cdecl CACHE STRING "Calling convention of the module's exports and methods (cdecl or stdcall)")
set(SDF_SERVICE_CALL cdecl CACHE STRING "Calling convention of the host runtime's services (cdecl or stdcall)")
foreach(option SDF_EXPORT_CALL SDF_SERVICE_CALL)
  set_property(CACHE ${option} PROPERTY STRINGS cdecl stdcall)
  if(NOT ${option} MATCHES "^(cdecl|stdcall)$")
    message(FATAL_ERROR "${option} is \"${${option}}\": cdecl or stdcall")
  endif()
  if(${option} STREQUAL "stdcall" AND NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    message(FATAL_ERROR "${option}=stdcall needs a 32-bit x86 build")
  endif()
endforeach()
if(SDF_EXPORT_CALL STREQUAL "stdcall")
  add_compile_definitions(HOST_EXPORTS_STDCALL)
endif()
if(SDF_SERVICE_CALL STREQUAL "stdcall")
  add_compile_definitions(HOST_SERVICES_STDCALL)
endif()

# tools/export_tables, compiled from driver/exports.h and host/services.h,
# writes into export_tables_dir the ELF version script (SDF.map), the .def
# files (SDF.def, QUENDA20.def, QUENDA20-imports.def) and the lists that the
# checks of the built files read (tables.cmake). A cross build makes the
# program with the build machine's compiler, as a project of its own.
set(export_tables_dir ${CMAKE_BINARY_DIR}/export_tables)
if(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(export_tables_tool ${CMAKE_BINARY_DIR}/export_tables_native/export_tables)
  ExternalProject_Add(export_tables_native
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools
    BINARY_DIR ${CMAKE_BINARY_DIR}/export_tables_native
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${export_tables_tool})
  set(export_tables_tool_depends export_tables_native ${export_tables_tool})
else()
  add_subdirectory(tools)
  set(export_tables_tool $<TARGET_FILE:export_tables>)
  set(export_tables_tool_depends export_tables)
endif()
set(export_tables_files
  ${export_tables_dir}/SDF.map ${export_tables_dir}/SDF.def ${export_tables_dir}/QUENDA20.def
  ${export_tables_dir}/QUENDA20-imports.def ${export_tables_dir}/tables.cmake)
add_custom_command(OUTPUT ${export_tables_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${export_tables_dir}
  COMMAND ${export_tables_tool} ${export_tables_dir} ${SDF_EXPORT_CALL} ${SDF_SERVICE_CALL}
  DEPENDS ${export_tables_tool_depends}
  COMMENT "Writing the export and service tables")
add_custom_target(export_tables_written DEPENDS ${export_tables_files})

# Windows: the import library through which the module takes the services
# from QUENDA20.dll by ordinal alone.
if(WIN32)
  set(host_service_import_library ${export_tables_dir}/libQUENDA20-ordinals.a)
  add_custom_command(OUTPUT ${host_service_import_library}
    COMMAND ${CMAKE_DLLTOOL} -d ${export_tables_dir}/QUENDA20-imports.def -l ${host_service_import_library}
    DEPENDS ${export_tables_dir}/QUENDA20-imports.def)
  add_custom_target(host_service_import_library_written DEPENDS ${host_service_import_library})
  add_library(host_service_imports INTERFACE)
  target_link_libraries(host_service_imports INTERFACE ${host_service_import_library})
  add_dependencies(host_service_imports host_service_import_library_written)
endif()
