# What `cmake --install` puts where, the CMake package and pkg-config file
# that let other projects build against the table API, and the Debian
# package CPack makes of the same tree.
#
#   bin/sdf
#   lib/sdf/SDF.rdd, lib/sdf/libQUENDA20.so,
#   lib/sdf/libhostdb.a, lib/sdf/libsdftable_api.a
#   include/sdf-driver/{host,hostdb,runtime/services,table}/*.h
#   lib/cmake/SdfDriver/, lib/pkgconfig/sdf-driver.pc
#   share/man/man1/sdf.1, share/bash-completion/completions/sdf
#
# Other parts of the project add their files under components of their own;
# the Debian package holds every component.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SDF_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/sdf)
set(SDF_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/sdf-driver)
set(SDF_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/SdfDriver)

# The installed command finds its module by this path from its own folder,
# and the module its runtime library beside itself.
file(RELATIVE_PATH sdf_module_dir_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/sdf)
target_compile_definitions(sdfcli PRIVATE SDF_MODULE_DIR_FROM_BIN="${sdf_module_dir_from_bin}")
set_target_properties(sdf PROPERTIES INSTALL_RPATH "$ORIGIN/${sdf_module_dir_from_bin}")
set_target_properties(sdf_module QUENDA20 PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(hostdb PROPERTIES EXPORT_NAME hostdb)
set_target_properties(sdftable_api PROPERTIES EXPORT_NAME table_api)

install(TARGETS sdf RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS sdf_module LIBRARY DESTINATION ${SDF_INSTALL_MODULEDIR} COMPONENT runtime)
install(TARGETS QUENDA20 hostdb sdftable_api EXPORT SdfDriverTargets
  LIBRARY DESTINATION ${SDF_INSTALL_MODULEDIR} COMPONENT runtime
  ARCHIVE DESTINATION ${SDF_INSTALL_MODULEDIR} COMPONENT development
  INCLUDES DESTINATION ${SDF_INSTALL_INCLUDEDIR})

# The table API's headers and the host declarations they stand on, under the
# paths the sources include them by ("table/table.h").
install(DIRECTORY host DESTINATION ${SDF_INSTALL_INCLUDEDIR} COMPONENT development FILES_MATCHING PATTERN "*.h")
install(FILES hostdb/database.h hostdb/parent_driver.h
        DESTINATION ${SDF_INSTALL_INCLUDEDIR}/hostdb COMPONENT development)
install(FILES table/table.h
        DESTINATION ${SDF_INSTALL_INCLUDEDIR}/table COMPONENT development)
install(FILES runtime/services/control.h DESTINATION ${SDF_INSTALL_INCLUDEDIR}/runtime/services COMPONENT development)

install(EXPORT SdfDriverTargets NAMESPACE SdfDriver:: DESTINATION ${SDF_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(cmake/SdfDriverConfig.cmake.in ${CMAKE_BINARY_DIR}/SdfDriverConfig.cmake
  INSTALL_DESTINATION ${SDF_INSTALL_CMAKEDIR} PATH_VARS SDF_INSTALL_MODULEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/SdfDriverConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/SdfDriverConfig.cmake ${CMAKE_BINARY_DIR}/SdfDriverConfigVersion.cmake
        DESTINATION ${SDF_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config finds the prefix from where the file lies, so the tree may be
# installed under any prefix.
# An instrumented build's library needs the sanitizers' runtime, as
# SdfDriver::hostdb says too.
set(sdf_pkgconfig_link_options "")
if(sdf_sanitizer_link_options)
  set(sdf_pkgconfig_link_options " ${sdf_sanitizer_link_options}")
endif()
file(RELATIVE_PATH sdf_prefix_from_pkgconfig ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(cmake/sdf-driver.pc.in ${CMAKE_BINARY_DIR}/sdf-driver.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/sdf-driver.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

install(FILES ${SDF_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES doc/sdf.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME sdf COMPONENT runtime)

set(CPACK_PACKAGE_NAME sdf-driver)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "SDF driver maintainers")
set(CPACK_PACKAGE_CONTACT "SDF driver maintainers <maintainers@users.noreply.c-seed-e4da7fcc.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SDF fixed-width text files: driver module, host runtime and the sdf command")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_checks.cmake)
# The Python module and the SQLite extension link no library of their host:
# what they run in is suggested, not required.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3, python3-numpy, python3-pandas, python3-dask, sqlite3")
include(CPack)
