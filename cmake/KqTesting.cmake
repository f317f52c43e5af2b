# Test helpers shared by every folder.
#
# kq_add_test(NAME <name> COMMAND <target-or-program> [args...] [THREADED] [ENVIRONMENT k=v...])
#   Registers a CTest test. Under the win64 build the program runs under Wine through
#   CMAKE_CROSSCOMPILING_EMULATOR and needs the "wine" fixture (Xvfb and the private prefix).
#   THREADED marks a test that the TSan preset runs; the TSan build registers no others.
#   SETTINGS_KEY marks a test that writes the shared settings key: under Wine all tests share
#   the prefix's registry, so such tests run one at a time.
#
# kq_gtest(<target> SOURCES... [LIBS libs...] [THREADED] [ENVIRONMENT k=v...])
#   A GoogleTest program registered as one test (THREADED and SETTINGS_KEY as above).

set(KQ_WINE_DIR ${CMAKE_BINARY_DIR}/wine)

# A path as the test program sees it: under Wine the Unix root is drive Z:.
function(kq_native_path out path)
  if(CMAKE_CROSSCOMPILING)
    set(path "Z:${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

function(kq_add_test)
  cmake_parse_arguments(T "THREADED;SETTINGS_KEY" "NAME" "COMMAND;ENVIRONMENT" ${ARGN})
  if(KQ_TSAN_ONLY AND NOT T_THREADED)
    return()
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  # A private folder per test for its files, locks and settings.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-tmp/${T_NAME})
  kq_native_path(tmp ${CMAKE_BINARY_DIR}/test-tmp/${T_NAME})
  set(env "KQ_TEST_TMP=${tmp}" ${T_ENVIRONMENT})
  if(CMAKE_CROSSCOMPILING)
    list(APPEND env "KQ_WINE_DIR=${KQ_WINE_DIR}")
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED wine)
    if(T_SETTINGS_KEY)
      set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK settings_key)
    endif()
  endif()
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 1200)
endfunction()

function(kq_gtest target)
  cmake_parse_arguments(G "THREADED;SETTINGS_KEY" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(KQ_TSAN_ONLY AND NOT G_THREADED)
    return()
  endif()
  add_executable(${target} ${G_SOURCES})
  if(G_THREADED)
    set_property(GLOBAL APPEND PROPERTY KQ_THREADED_TESTS ${target})
  endif()
  target_link_libraries(${target} PRIVATE ${G_LIBS} GTest::gmock GTest::gtest_main)
  set(flags)
  if(G_THREADED)
    list(APPEND flags THREADED)
  endif()
  if(G_SETTINGS_KEY)
    list(APPEND flags SETTINGS_KEY)
  endif()
  kq_add_test(NAME ${target} COMMAND ${target} ${flags} ENVIRONMENT ${G_ENVIRONMENT})
endfunction()

# The Wine fixture: Xvfb, the prefix and its keeper are started once for the whole CTest run
# and stopped at its end (the keeper is built in tests/support).
function(kq_wine_fixture)
  if(NOT CMAKE_CROSSCOMPILING OR TARGET kq_wine_fixture_done)
    return()
  endif()
  add_custom_target(kq_wine_fixture_done)
  add_test(NAME wine-start COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-fixture start ${KQ_WINE_DIR}
                                    $<TARGET_FILE:hold_prefix>)
  add_test(NAME wine-stop COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-fixture stop ${KQ_WINE_DIR})
  set_tests_properties(wine-start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  set_tests_properties(wine-stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 120)
endfunction()
