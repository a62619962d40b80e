# Read by cpack: a Debian package holds only a program built to leave its updates to the package manager.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_NV_PACKAGE_MANAGED)
    message(FATAL_ERROR "A Debian package needs a build configured with -DNV_PACKAGE_MANAGED=ON")
endif()
