# orvane_subsystem(NAME DEPS libs... [EXCLUDE files...] [FILE_BY_FILE] [EACH_TEST_ALONE suites...])
# Builds src/NAME/**/*.cpp (less EXCLUDE's files and folders/) into the static library orvane_NAME, and tests/NAME/*_test.cpp into the
# test program NAME_tests, whose every test suite ctest runs in a process of its own; the suites named
# in EACH_TEST_ALONE leave process-wide state behind, and each of their tests runs in its own process.
# The library compiles sixteen files to a compile (a unity build: each file's JSON and library
# templates are instantiated and optimised once for the sixteen), or with FILE_BY_FILE one by one.
function(orvane_subsystem name)
  cmake_parse_arguments(ARG "FILE_BY_FILE" "" "DEPS;EXCLUDE;EACH_TEST_ALONE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    if(excluded MATCHES "/$")  # a whole folder
      list(FILTER sources EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/src/${name}/${excluded}")
    else()
      list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/src/${name}/${excluded})
    endif()
  endforeach()
  if(sources)
    add_library(orvane_${name} STATIC ${sources})
    if(NOT ARG_FILE_BY_FILE)
      orvane_unity_build(orvane_${name})
    endif()
    target_include_directories(orvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(orvane_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(orvane_${name} INTERFACE)
    target_include_directories(orvane_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(orvane_${name} INTERFACE ${ARG_DEPS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*_test.cpp)
  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE orvane_${name} orvane_test_support GTest::gtest_main GTest::gmock)
    set_target_properties(${name}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    # A test file is short: most of its compile went to the gtest and JSON code that every file
    # compiles again, optimised at -O3. So the tests build at -O1, all files of a test program in one
    # compile (a unity build; names in a file's anonymous namespace must differ from those of the other
    # files, and no file's using-directive may bring in a second `testing`).
    orvane_unity_build(${name}_tests)
    set_target_properties(${name}_tests PROPERTIES UNITY_BUILD_BATCH_SIZE 0)
    target_compile_options(${name}_tests PRIVATE $<$<CONFIG:Release>:-O1>)
    set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests_suites.cmake)
    add_custom_command(TARGET ${name}_tests POST_BUILD BYPRODUCTS ${suites_file}
      COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${name}_tests> -D OUTPUT=${suites_file}
              -D BUILD_DIR=${CMAKE_BINARY_DIR} "-D EACH_TEST_ALONE=${ARG_EACH_TEST_ALONE}"
              -P ${PROJECT_SOURCE_DIR}/cmake/gtest_suites.cmake
      VERBATIM)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suites_file})
  endif()
endfunction()

# Names in a file's anonymous namespace must then differ from those of the other files of the target.
# A class of a header that holds a type of the file's anonymous namespace is no fault in a unity
# build (the file is no longer the main file), so GCC's warning about it is off there.
# The batch files name their sources by absolute path, so __FILE__ is written relative to the tree:
# then a batch compiles to the same code in any clone and ccache serves it in another.
function(orvane_unity_build target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
endfunction()
