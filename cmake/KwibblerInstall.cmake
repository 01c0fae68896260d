# Installation of the program, its man page, the message base library (static
# libraries and public headers) with a CMake package configuration, and the
# Debian packages built by `cpack -G DEB`:
#   kwibbler         the program and its man page (component "program")
#   libkwibbler-dev  libraries, headers, CMake package (component "development")
#
# Another project uses the library with
#   find_package(kwibbler 1.1 REQUIRED)
#   target_link_libraries(app PRIVATE kwibbler::library)
# kwibbler::library is the whole message base library (opener and every
# format); kwibbler::msgbase, kwibbler::jam, kwibbler::msgdir,
# kwibbler::squish and kwibbler::opener are its parts.

include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Install rules without a component of their own (the program's) belong to
# the program package.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME program)

set(KW_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kwibbler)

# One library target of src/<folder>: its archive under lib/kwibbler (the
# folder names are too generic for lib/ itself) and the folder's headers under
# include/kwibbler/<folder>, where "msgbase/stream.h" and the like resolve.
function(kw_install_library name)
  install(TARGETS ${name} EXPORT kwibblerTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/kwibbler COMPONENT development)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  install(FILES ${headers}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kwibbler/${folder}
    COMPONENT development)
endfunction()

function(kw_install_package)
  install(EXPORT kwibblerTargets NAMESPACE kwibbler::
    DESTINATION ${KW_CMAKE_PACKAGE_DIR} COMPONENT development)
  configure_package_config_file(
    ${PROJECT_SOURCE_DIR}/cmake/kwibblerConfig.cmake.in
    ${PROJECT_BINARY_DIR}/kwibblerConfig.cmake
    INSTALL_DESTINATION ${KW_CMAKE_PACKAGE_DIR})
  write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/kwibblerConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/kwibblerConfig.cmake
    ${PROJECT_BINARY_DIR}/kwibblerConfigVersion.cmake
    DESTINATION ${KW_CMAKE_PACKAGE_DIR} COMPONENT development)
  if(EXISTS ${PROJECT_SOURCE_DIR}/man/kwibbler.1)
    install(FILES ${PROJECT_SOURCE_DIR}/man/kwibbler.1
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  endif()

  set(CPACK_PACKAGE_NAME kwibbler)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "The kwibbler developers")
  set(CPACK_PACKAGE_CONTACT "The kwibbler developers <kwibbler@localhost>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "statistics of control lines (TID, PID) in FidoNet message bases")
  set(CPACK_PACKAGE_DESCRIPTION
    "kwibbler tallies one control line per origin address over *.MSG, JAM \
and Squish message bases and writes a report of the programs and versions \
the systems of an area use.")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_COMPONENTS_ALL program development)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME kwibbler)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkwibbler-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_COMPONENT_PROGRAM_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Static libraries, headers and CMake package of the kwibbler message base \
library (*.MSG, JAM and Squish).")
  include(CPack)
endfunction()
