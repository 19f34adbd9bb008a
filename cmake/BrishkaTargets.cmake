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

# brishka_tsan_test(<name> SOURCES ... COMPONENTS ... DEPS ...)
# The test sources and the named components' own sources built once more under
# ThreadSanitizer, so `make test` checks the thread-heavy parts for data races on every
# run (the full sanitizer build is `make tsan`). Labelled "tsan". Skipped in builds that
# already use a sanitizer.
function(brishka_tsan_test name)
  if(NOT BRISHKA_BUILD_TESTS OR CMAKE_CXX_FLAGS MATCHES "sanitize")
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;COMPONENTS;DEPS" ${ARGN})
  set(sources ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/temp_home.cpp)
  foreach(component IN LISTS ARG_COMPONENTS)
    get_target_property(dir brishka_${component} SOURCE_DIR)
    get_target_property(files brishka_${component} SOURCES)
    foreach(file IN LISTS files)  # generated sources (embedded files) have full paths
      if(IS_ABSOLUTE ${file})
        list(APPEND sources ${file})
      else()
        list(APPEND sources ${dir}/${file})
      endif()
    endforeach()
  endforeach()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  # Asio's fences are outside what ThreadSanitizer models; g++ says so for each use.
  target_compile_options(${name} PRIVATE ${BRISHKA_WARNINGS} -fsanitize=thread -O1 -g
                         $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  target_link_options(${name} PRIVATE -fsanitize=thread)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name}
    TEST_PREFIX "tsan."
    PROPERTIES LABELS "tsan" ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1"
    DISCOVERY_TIMEOUT 60)
endfunction()
