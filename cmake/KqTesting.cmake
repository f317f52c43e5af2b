# Test helpers shared by every folder.
#
# kq_add_test(NAME <name> COMMAND <target-or-program> [args...] [THREADED] [ENVIRONMENT k=v...]
#             [PROPERTIES prop value...])
#   Registers a CTest test. Under the win64 build the program runs under Wine through
#   CMAKE_CROSSCOMPILING_EMULATOR and needs the "wine" fixture (Xvfb and the private prefix).
#   THREADED marks a test that the TSan preset runs; the TSan build registers no others.
#   SETTINGS_KEY marks a test that writes the shared settings key: under Wine all tests share
#   the prefix's registry, so such tests run one at a time.
#   In ENVIRONMENT, @TEST_TMP@ stands for the test's private folder (KQ_TEST_TMP). PROPERTIES
#   are further test properties (RESOURCE_LOCK, COST...).
#
# kq_gtest(<target> SOURCES... [LIBS libs...] [THREADED] [SHARDS n] [PARTS k=v...]
#          [ENVIRONMENT k=v...] [PROPERTIES prop value...])
#   A GoogleTest program registered as one test (the options as above; GoogleMock comes with
#   LIBS GTest::gmock). With SHARDS n above 1 it is registered as n tests, <target>_1of<n> to
#   <target>_<n>of<n>, each running every n-th of the program's cases (GoogleTest's sharding);
#   with PARTS as one test per value, that variable set for it (a program's own way to run a
#   part of its cases, such as a range of seeds). A long program's parts run side by side, and
#   each part is well within the timeout.

set(KQ_WINE_DIR ${CMAKE_BINARY_DIR}/wine)

# A path as the test program sees it: under Wine the Unix root is drive Z:.
function(kq_native_path out path)
  if(CMAKE_CROSSCOMPILING)
    set(path "Z:${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

function(kq_add_test)
  cmake_parse_arguments(T "THREADED;SETTINGS_KEY" "NAME" "COMMAND;ENVIRONMENT;PROPERTIES" ${ARGN})
  if(KQ_TSAN_ONLY AND NOT T_THREADED)
    return()
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_COMMAND})
  # A private folder per test for its files, locks and settings.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-tmp/${T_NAME})
  kq_native_path(tmp ${CMAKE_BINARY_DIR}/test-tmp/${T_NAME})
  string(REPLACE "@TEST_TMP@" "${tmp}" user_env "${T_ENVIRONMENT}")
  set(env "KQ_TEST_TMP=${tmp}" ${user_env})
  if(CMAKE_CROSSCOMPILING)
    list(APPEND env "KQ_WINE_DIR=${KQ_WINE_DIR}")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 1200 ${T_PROPERTIES})
  if(CMAKE_CROSSCOMPILING)
    set_property(TEST ${T_NAME} APPEND PROPERTY FIXTURES_REQUIRED wine)
    if(T_SETTINGS_KEY)
      set_property(TEST ${T_NAME} APPEND PROPERTY RESOURCE_LOCK settings_key)
    endif()
  endif()
endfunction()

# GoogleTest's header is a third of a native test file's compile time: the native test programs
# share one precompiled copy of it, made by a program of the same kind (the same flags; a test
# program that sets its own optimisation level would need its own). Not in the Windows build,
# where the optimiser then reports the standard library's inlined code as the test's own.
function(kq_gtest_pch target)
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  if(NOT TARGET kq_gtest_pch)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/kq_gtest_pch.cpp CONTENT "int main() { return 0; }\n")
    add_executable(kq_gtest_pch EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/kq_gtest_pch.cpp)
    target_link_libraries(kq_gtest_pch PRIVATE GTest::gtest)
    target_precompile_headers(kq_gtest_pch PRIVATE <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} REUSE_FROM kq_gtest_pch)
endfunction()

function(kq_gtest target)
  cmake_parse_arguments(G "THREADED;SETTINGS_KEY" "SHARDS"
                        "SOURCES;LIBS;ENVIRONMENT;PARTS;PROPERTIES" ${ARGN})
  if(KQ_TSAN_ONLY AND NOT G_THREADED)
    return()
  endif()
  add_executable(${target} ${G_SOURCES})
  if(G_THREADED)
    set_property(GLOBAL APPEND PROPERTY KQ_THREADED_TESTS ${target})
  endif()
  target_link_libraries(${target} PRIVATE ${G_LIBS} GTest::gtest_main)
  kq_gtest_pch(${target})
  # In a release build (the Windows one) a test program's own code needs no more than -O1,
  # which compiles in half the time of -O3; the libraries under test keep the build's flags.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O1>)
  set(flags)
  if(G_THREADED)
    list(APPEND flags THREADED)
  endif()
  if(G_SETTINGS_KEY)
    list(APPEND flags SETTINGS_KEY)
  endif()
  # The parts: GoogleTest's shards, or the program's own parts of its cases.
  set(parts ${G_PARTS})
  if(G_SHARDS GREATER 1)
    set(parts)
    math(EXPR last "${G_SHARDS} - 1")
    foreach(i RANGE ${last})
      list(APPEND parts GTEST_SHARD_INDEX=${i})
    endforeach()
    list(APPEND G_ENVIRONMENT GTEST_TOTAL_SHARDS=${G_SHARDS})
  endif()
  if(NOT parts)
    kq_add_test(NAME ${target} COMMAND ${target} ${flags} ENVIRONMENT ${G_ENVIRONMENT}
                PROPERTIES ${G_PROPERTIES})
    return()
  endif()
  list(LENGTH parts n)
  set(i 0)
  foreach(part IN LISTS parts)
    math(EXPR i "${i} + 1")
    kq_add_test(NAME ${target}_${i}of${n} COMMAND ${target} ${flags}
                ENVIRONMENT ${G_ENVIRONMENT} ${part} PROPERTIES ${G_PROPERTIES})
  endforeach()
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
