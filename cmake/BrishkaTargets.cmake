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

# brishka_thread_safety_test(<component> [SOURCES ...])
# The named sources of a component (default: all of them) compiled once more with
# clang, `-Wthread-safety
# -Werror`, so `make test` fails when code touches a member outside the lock that
# guards it (core/thread_annotations.h). One CTest case per source, labelled
# "thread-safety"; objects go to <build>/thread-safety and pass through ccache, so an
# unchanged source costs nothing on the next run. g++ builds the program itself; the
# annotations mean nothing to it.
find_program(BRISHKA_CLANGXX NAMES clang++-16 clang++-17 clang++-18 clang++-19)
function(brishka_thread_safety_test component)
  if(NOT BRISHKA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    get_target_property(ARG_SOURCES brishka_${component} SOURCES)
  endif()
  set(clang ${BRISHKA_CLANGXX})
  if(NOT clang)
    set(clang clang++-16)  # missing: the test fails and says so (scripts/setup.sh installs it)
  endif()
  set(target brishka_${component})
  # The system folder is searched anyway; naming it would upset #include_next.
  set(includes "$<REMOVE_DUPLICATES:$<FILTER:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,EXCLUDE,^/usr/include$>>")
  set(defines "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
  foreach(source IN LISTS ARG_SOURCES)
    set(object ${CMAKE_BINARY_DIR}/thread-safety/${component}/${source}.o)
    get_filename_component(object_dir ${object} DIRECTORY)
    file(MAKE_DIRECTORY ${object_dir})
    add_test(NAME thread_safety.${component}.${source}
      COMMAND ${CCACHE_PROGRAM} ${clang} -std=c++2b
              # clang 16 has what libstdc++ 12's <expected> needs but still announces
              # concepts as 201907, which would hide std::expected.
              -U__cpp_concepts -D__cpp_concepts=202002L
              -Wthread-safety -Werror -c -o ${object}
              "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
              "$<$<BOOL:${defines}>:-D$<JOIN:${defines},;-D>>"
              ${CMAKE_CURRENT_SOURCE_DIR}/${source}
      COMMAND_EXPAND_LISTS)
    set_tests_properties(thread_safety.${component}.${source} PROPERTIES LABELS "thread-safety")
  endforeach()
endfunction()
