# Run after a test program is linked: lists its tests and writes the ctest file that runs them, one
# process per test suite (a test's own process costs more than most tests: the loader's work for
# some eighty libraries), or one per test for the suites named in EACH_TEST_ALONE, which leave
# process-wide state behind (an exit under way, a first-use flag).
# -D PROGRAM=... -D OUTPUT=... -D BUILD_DIR=... -D EACH_TEST_ALONE=a;b
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests RESULT_VARIABLE status OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors TIMEOUT 30)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}): ${errors}")
endif()

set(script "")
set(suite "")
set(count 0)
function(flush_suite)
  if(suite STREQUAL "" OR count EQUAL 0)
    return()
  endif()
  # ctest's limit applies per test; a suite gets that limit for each of its tests.
  math(EXPR timeout "120 * ${count}")
  string(APPEND script "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
         "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${timeout} ENVIRONMENT [==[ORVANE_BUILD_DIR=${BUILD_DIR}]==])\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    flush_suite()
    set(suite "${CMAKE_MATCH_1}")
    set(count 0)
    string(REGEX REPLACE ".*/" "" bare_suite "${suite}")
    list(FIND EACH_TEST_ALONE "${bare_suite}" alone)
  elseif(line MATCHES "^  (.+)$" AND NOT suite STREQUAL "")
    if(alone EQUAL -1)
      math(EXPR count "${count} + 1")
    else()
      set(name "${suite}.${CMAKE_MATCH_1}")
      string(APPEND script "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${name}]==])\n"
             "set_tests_properties([==[${name}]==] PROPERTIES ENVIRONMENT [==[ORVANE_BUILD_DIR=${BUILD_DIR}]==])\n")
    endif()
  endif()
endforeach()
flush_suite()
file(WRITE "${OUTPUT}" "${script}")
