# Run after a test program is linked: registers one CTest test per
# GoogleTest suite of it. A process per case cost more than most cases (the
# sanitizers' start, the shared cluster's attach, the leak check and the
# database drop at exit); a suite's cases run in one process, in order.
#   -D TEST_EXECUTABLE=... -D CTEST_FILE=... -D TEST_ENVIRONMENT=...
#   -D TEST_TIMEOUT=<seconds, 0: by the number of cases>
#   -D TEST_LOCALE=<locale, e.g. pt_BR.UTF-8: every suite once more under it,
#      named <suite>.<locale without its code set>>
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc TIMEOUT 120)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${_rc}):\n${_out}${_err}")
endif()
string(REPLACE ";" "\\;" _out "${_out}")
string(REPLACE "\n" ";" _lines "${_out}")
set(_suites)
set(_suite)
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^([^ #]+)\\.( .*)?$")
    set(_suite "${CMAKE_MATCH_1}")
    list(APPEND _suites "${_suite}")
    set(_cases_${_suite} 0)
  elseif(_suite AND _line MATCHES "^  [^ ]")
    math(EXPR _cases_${_suite} "${_cases_${_suite}} + 1")
  endif()
endforeach()
set(_text "")
foreach(_s IN LISTS _suites)
  if(TEST_TIMEOUT)
    set(_timeout ${TEST_TIMEOUT})
  else()
    # As generous as the old per-case limit, for each case of the suite.
    math(EXPR _timeout "300 + 60 * ${_cases_${_s}}")
  endif()
  string(APPEND _text "add_test([==[${_s}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${_s}.*]==])\n"
    "set_tests_properties([==[${_s}]==] PROPERTIES ENVIRONMENT [==[${TEST_ENVIRONMENT}]==]"
    " FIXTURES_REQUIRED vyn_pg TIMEOUT ${_timeout})\n")
  if(TEST_LOCALE)
    string(REGEX REPLACE "\\..*$" "" _nome_locale "${TEST_LOCALE}")
    string(APPEND _text "add_test([==[${_s}.${_nome_locale}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${_s}.*]==])\n"
      "set_tests_properties([==[${_s}.${_nome_locale}]==] PROPERTIES ENVIRONMENT"
      " [==[${TEST_ENVIRONMENT};LANG=${TEST_LOCALE};LC_ALL=${TEST_LOCALE}]==]"
      " FIXTURES_REQUIRED vyn_pg TIMEOUT ${_timeout})\n")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${_text}")
