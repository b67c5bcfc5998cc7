# zrim_add_test(NAME SOURCES file... LIBS lib... LABEL unit|integration|interop|e2e [TIMEOUT s]
#               [WRAPPER command...])
# Builds one Qt Test executable and registers it with CTest, offscreen, with a deadline. A
# wrapper runs the test (the wrapper's command, then the test's path), e.g. on a display of its
# own. A test none of whose cases ran (each skipped, or initTestCase skipped) counts as skipped,
# not passed: Qt counts initTestCase and cleanupTestCase as two passes of their own.
function(zrim_add_test name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS;WRAPPER" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "zrim_add_test(${name}): LABEL is required")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  target_compile_definitions(${name} PRIVATE ZRIM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}>)
  # A sanitizer build adds its options (top-level CMakeLists).
  set(environment QT_QPA_PLATFORM=offscreen QT_FORCE_STDERR_LOGGING=1 ${ZRIM_SANITIZER_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES
    LABELS ${T_LABEL}
    TIMEOUT ${T_TIMEOUT}
    SKIP_REGULAR_EXPRESSION "Totals: [02] passed, 0 failed, [1-9][0-9]* skipped"
    ENVIRONMENT "${environment}")
endfunction()
