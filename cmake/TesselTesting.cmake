# How the project declares its tests; included once from the top-level CMakeLists.txt when the
# tests are built.
#
# Test and benchmark targets follow one pattern, so that a reader finds a unit's tests from its
# folder and the other way round: tessel's folders tests/<folder> and bench/<folder> give
# tessel_<folder>_tests and tessel_<folder>_bench; a platform layer's (platform/<layer>/tests,
# bench/<layer>) give <layer>_tests and <layer>_bench. A folder that needs more than one process
# adds a topic before the suffix: tessel_client_global_tests.
enable_testing()
find_package(GTest REQUIRED)

# One GoogleTest executable and one ctest entry of the same name.
#   tessel_add_test(<name> SOURCES <files...> LIBS <targets...>)
function(tessel_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                                        tessel_warnings)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()
