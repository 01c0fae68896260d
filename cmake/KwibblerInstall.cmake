# Installation of the programs and their man pages, the message base library
# (static libraries and public headers) with a CMake package configuration,
# and the Debian packages built by `cpack -G DEB`:
#   kwibbler         the programs kwibbler, kwibbler-areas and kwibbler-post
#                    and their man pages (component "program")
#   libkwibbler-dev  libraries, the public headers, CMake package (component
#                    "development")
# Each package carries its changelog and copyright file under
# share/doc/<package>; the man pages are installed compressed as gzip -9n
# makes them, so the packages meet Debian's policy.
#
# KW_MAINTAINER names the packages' maintainer ("Name <address>"). When it is
# not given it comes from DEBFULLNAME and DEBEMAIL, as Debian's own tools take
# it, else from the user.name and user.email of the source tree's git settings.
#
# Another project uses the library with
#   find_package(kwibbler 1.1 REQUIRED)
#   target_link_libraries(app PRIVATE kwibbler::library)
# kwibbler::library is the whole message base library (opener and every
# format); kwibbler::msgbase, kwibbler::jam, kwibbler::msgdir,
# kwibbler::squish and kwibbler::opener are its parts. The installed headers
# are the API a user calls: opener/opener.h, and msgbase/message_base.h with
# what it takes and gives (address.h, errors.h, stream.h, text.h).

include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Install rules without a component of their own (the program's) belong to
# the program package.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME program)

set(KW_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kwibbler)
set(KW_MAINTAINER "" CACHE STRING "Maintainer of the Debian packages, as \"Name <address>\"")

# One library target of src/<folder>: its archive under lib/kwibbler (the
# folder names are too generic for lib/ itself), and the headers named after
# it, the folder's part of the public API, under include/kwibbler/<folder>,
# where "msgbase/stream.h" and the like resolve. A folder's other headers
# (byte order, quick parsers, format records) are not installed.
function(kw_install_library name)
  install(TARGETS ${name} EXPORT kwibblerTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/kwibbler COMPONENT development)
  if(NOT ARGN)
    return()
  endif()
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE headers)
  install(FILES ${headers}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kwibbler/${folder}
    COMPONENT development)
endfunction()

# The maintainer of the Debian packages: KW_MAINTAINER, DEBFULLNAME and
# DEBEMAIL, or the git identity of the source tree.
function(kw_find_maintainer out)
  if(KW_MAINTAINER)
    set(${out} "${KW_MAINTAINER}" PARENT_SCOPE)
    return()
  endif()
  set(name "$ENV{DEBFULLNAME}")
  set(mail "$ENV{DEBEMAIL}")
  find_package(Git QUIET)
  if(GIT_FOUND AND (NOT name OR NOT mail))
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.name
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE git_name
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.email
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE git_mail
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT name)
      set(name "${git_name}")
    endif()
    if(NOT mail)
      set(mail "${git_mail}")
    endif()
  endif()
  if(NOT name)
    set(name "The kwibbler developers")
  endif()
  if(NOT mail)
    message(STATUS "Debian packages: no maintainer address; set KW_MAINTAINER")
    set(mail "unknown")
  endif()
  set(${out} "${name} <${mail}>" PARENT_SCOPE)
endfunction()

# A man page of man/ with the project version filled in, compressed as
# Debian wants it (gzip -9n: no name, no time stamp); uncompressed where there
# is no gzip.
function(kw_install_man_page name)
  set(page ${PROJECT_BINARY_DIR}/man/${name}.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/${name}.1.in ${page} @ONLY)
  find_program(KW_GZIP gzip)
  if(NOT KW_GZIP)
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
    return()
  endif()
  set(gz ${PROJECT_BINARY_DIR}/man/${name}.1.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${KW_GZIP} -9nkf ${page}
    DEPENDS ${page} VERBATIM)
  add_custom_target(${name}_man_page ALL DEPENDS ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
endfunction()

# share/doc/<package>/changelog.gz and copyright for one package.
function(kw_install_package_docs package component maintainer)
  set(dir ${PROJECT_BINARY_DIR}/doc/${package})
  set(KW_MAINTAINER "${maintainer}")
  set(changelog ${PROJECT_BINARY_DIR}/doc/changelog)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${changelog} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${dir}/copyright @ONLY)
  set(files ${dir}/copyright)
  if(KW_GZIP)
    add_custom_command(OUTPUT ${dir}/changelog.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${changelog} ${dir}/changelog
      COMMAND ${KW_GZIP} -9nf ${dir}/changelog
      DEPENDS ${changelog} VERBATIM)
    add_custom_target(kwibbler_changelog_${component} ALL DEPENDS ${dir}/changelog.gz)
    list(APPEND files ${dir}/changelog.gz)
  else()
    list(APPEND files ${changelog})
  endif()
  install(FILES ${files} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component})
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
  kw_install_man_page(kwibbler)
  kw_install_man_page(kwibbler-post)
  kw_install_man_page(kwibbler-areas)
  kw_find_maintainer(maintainer)
  kw_install_package_docs(kwibbler program "${maintainer}")
  kw_install_package_docs(libkwibbler-dev development "${maintainer}")

  set(CPACK_PACKAGE_NAME kwibbler)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "The kwibbler developers")
  set(CPACK_PACKAGE_CONTACT "${maintainer}")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${maintainer}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "statistics of control lines (TID, PID) in FidoNet message bases")
  set(CPACK_PACKAGE_DESCRIPTION
    "kwibbler tallies one control line (by default TID) per origin address\n\
over *.MSG, JAM and Squish message bases, and writes a report of the\n\
programs and versions the systems of an echo area use, cut to fewer words\n\
in each section. Bases are only read and are left unchanged.")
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
    "Static libraries, headers and CMake package of the kwibbler message\n\
base library: it opens, walks, reads, creates, writes and deletes messages\n\
of *.MSG, JAM and Squish bases, with their last-read pointers.")
  include(CPack)
endfunction()
