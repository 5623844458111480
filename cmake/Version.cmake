# version.h for the programs: the project's version and the git commit the
# build was made from. Written at every build, but only when its text
# changes, so a new commit reaches --version without rebuilding more.
set(LEDGER_VERSION_DIR "${CMAKE_BINARY_DIR}/generated")
set(LEDGER_VERSION_HEADER "${LEDGER_VERSION_DIR}/version.h")
add_custom_target(version_header
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${LEDGER_VERSION_HEADER}
          -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/WriteVersion.cmake
  BYPRODUCTS ${LEDGER_VERSION_HEADER}
  COMMENT "Stamping the version"
  VERBATIM)
add_library(project_version INTERFACE)
target_include_directories(project_version INTERFACE ${LEDGER_VERSION_DIR})
add_dependencies(project_version version_header)
