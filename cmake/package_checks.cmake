# Read by cpack as it makes a package. The Debian package's Depends come from
# dpkg-shlibdeps, which CPack runs on the programs and libraries that `file`
# finds in it; without either, CPack would make a package with no Depends,
# with a notice only: that is refused here instead.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
  foreach(tool IN ITEMS dpkg-shlibdeps file)
    find_program(sdf_package_tool_${tool} ${tool})
    if(NOT sdf_package_tool_${tool})
      message(FATAL_ERROR "cpack: ${tool} is missing, so the package's dependencies cannot be found; "
                          "scripts/install-deps build installs it (packages dpkg-dev and file)")
    endif()
  endforeach()
endif()
