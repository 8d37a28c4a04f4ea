# Installing a library of ours: the archive, its public headers and a pkg-config file.
#
#   kest_install_library(TARGET kestsdk HEADERS sdk/include DESCRIPTION "..." REQUIRES "json-c icu-uc")
#
# What the HEADERS directory holds is installed under the include directory (sdk/include/kest/x.h
# as include/kest/x.h).
# The pkg-config file finds its prefix from where it lies, so an installation moved as a whole
# (a staging directory, a package) still works.
include(GNUInstallDirs)

function(kest_install_library)
  cmake_parse_arguments(ARG "" "TARGET;HEADERS;DESCRIPTION;REQUIRES" "" ${ARGN})
  install(TARGETS ${ARG_TARGET} ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(EXISTS ${PROJECT_SOURCE_DIR}/${ARG_HEADERS})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${ARG_HEADERS}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
  endif()

  file(RELATIVE_PATH to_prefix "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
  set(KEST_PC_NAME ${ARG_TARGET})
  set(KEST_PC_DESCRIPTION ${ARG_DESCRIPTION})
  set(KEST_PC_REQUIRES ${ARG_REQUIRES})
  set(KEST_PC_TO_PREFIX ${to_prefix})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${ARG_TARGET}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${ARG_TARGET}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
