# canup_test(NAME <name> SOURCES <files...> LIBS <libs...> [TIMEOUT <s>] [SERIAL])
# One GoogleTest executable per area. Each test case runs as its own ctest
# entry, so every case starts a program with fresh globals. SERIAL keeps a
# test that paces virtual time to the wall clock (real tools on a
# pseudo-terminal, Wine) from running beside the rest of a parallel run.
function(canup_test)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Programs a test writes for a board take time as firmware does.
  canup_timed_code(${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(properties TIMEOUT ${T_TIMEOUT})
  if(T_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()
