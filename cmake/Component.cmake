# A component is one folder of sources built into one static library.
# Every .cpp in the folder belongs to it; platform-specific subfolders are
# picked by the caller.
function(ledger_component name)
  cmake_parse_arguments(C "" "" "DIRS;DEPS" ${ARGN})
  set(srcs)
  foreach(d IN LISTS C_DIRS)
    file(GLOB s CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp")
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    # Not written yet: a header-only placeholder keeps dependants building.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${C_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${C_DEPS} PRIVATE project_warnings)
endfunction()

# A test suite is one folder of *_test.cpp files built into one executable.
function(ledger_test_suite name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main project_warnings)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  # LEDGER_HOST_PATH_PREFIX (set by a cross toolchain, e.g. "Z:" under Wine)
  # makes these build-host paths open from the test programs.
  target_compile_definitions(${name} PRIVATE FIXTURES_DIR="${LEDGER_HOST_PATH_PREFIX}${FIXTURES_DIR}"
                             TEST_HELPERS_DIR="${LEDGER_HOST_PATH_PREFIX}$<TARGET_FILE_DIR:${name}>")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
