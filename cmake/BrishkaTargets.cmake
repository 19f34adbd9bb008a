# Helpers that keep each component's CMakeLists.txt to a few lines.

set(BRISHKA_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

# brishka_component(<name> SOURCES ... DEPS ...)
# A static library `brishka_<name>` built from src/<name>/, included as <name>/header.h.
function(brishka_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(brishka_${name} STATIC ${ARG_SOURCES})
  target_include_directories(brishka_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(brishka_${name} PRIVATE ${BRISHKA_WARNINGS})
  target_link_libraries(brishka_${name} PUBLIC ${ARG_DEPS})
endfunction()

# brishka_test(<name> SOURCES ... DEPS ... [LABELS ...])
# One GoogleTest binary; every TEST becomes a CTest case carrying the labels
# (default: unit). Tests run with HOME pointed at a fresh folder by the fixture.
function(brishka_test name)
  if(NOT BRISHKA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${BRISHKA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} brishka_testsupport GTest::gtest GTest::gmock)
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${ARG_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
