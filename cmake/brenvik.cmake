# brenvik_library(NAME [LABEL label] [DEPS targets...] [TEST_DEPS targets...])
# One static library per folder: sources in src/, public headers in include/, tests in tests/
# (one test binary, CTest label LABEL), benchmarks in bench/ (one program each) and fuzz entry
# points in fuzz/ (each replays fuzz/corpus/<name>/ as a test; with BRENVIK_FUZZ a libFuzzer
# program fuzz-<lib>-<name> is built instead, see scripts/fuzz.sh).
include(GoogleTest)

set(BRENVIK_FUZZ_FLAGS -fsanitize=address,undefined,float-cast-overflow -fsanitize-coverage=trace-pc -fno-sanitize-recover=all
                       -fno-omit-frame-pointer)
set(BRENVIK_LIBFUZZER /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a)

function(brenvik_library name)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS;TEST_DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${name})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT sources)
    return()  # the folder has no code yet
  endif()
  add_library(brenvik-${name} STATIC ${sources})
  target_include_directories(brenvik-${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                             PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(brenvik-${name} PUBLIC ${ARG_DEPS})
  if(BRENVIK_FUZZ)
    target_compile_options(brenvik-${name} PRIVATE ${BRENVIK_FUZZ_FLAGS})
    target_link_options(brenvik-${name} INTERFACE -fsanitize=address,undefined,float-cast-overflow)
  endif()

  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(BRENVIK_TESTS AND tests)
    add_executable(brenvik-${name}-tests ${tests})
    target_include_directories(brenvik-${name}-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                               ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(brenvik-${name}-tests PRIVATE brenvik-${name} ${ARG_TEST_DEPS}
                          GTest::gmock GTest::gtest_main)
    gtest_discover_tests(brenvik-${name}-tests DISCOVERY_MODE PRE_TEST
                         PROPERTIES LABELS ${ARG_LABEL}
                         WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()

  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  if(BRENVIK_BENCHMARKS AND benches)
    foreach(bench ${benches})
      get_filename_component(stem ${bench} NAME_WE)
      add_executable(bench-${name}-${stem} ${bench})
      target_link_libraries(bench-${name}-${stem} PRIVATE brenvik-${name} ${ARG_TEST_DEPS})
      if(TARGET benchmark::benchmark)
        target_link_libraries(bench-${name}-${stem} PRIVATE benchmark::benchmark)
      endif()
    endforeach()
  endif()

  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(fuzzer ${fuzzers})
    get_filename_component(stem ${fuzzer} NAME_WE)
    if(BRENVIK_FUZZ)
      add_executable(fuzz-${name}-${stem} ${fuzzer} ${PROJECT_SOURCE_DIR}/cmake/fuzz/coverage.cpp)
      set_source_files_properties(${fuzzer} PROPERTIES COMPILE_OPTIONS "${BRENVIK_FUZZ_FLAGS}")
      target_link_libraries(fuzz-${name}-${stem} PRIVATE brenvik-${name} ${ARG_TEST_DEPS}
                            ${BRENVIK_LIBFUZZER} -Wl,--allow-multiple-definition)
      set_target_properties(fuzz-${name}-${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    elseif(BRENVIK_TESTS)
      add_executable(fuzz-replay-${name}-${stem} ${fuzzer} ${PROJECT_SOURCE_DIR}/cmake/fuzz/replay_main.cpp)
      target_link_libraries(fuzz-replay-${name}-${stem} PRIVATE brenvik-${name} ${ARG_TEST_DEPS})
      add_test(NAME fuzz-replay-${name}-${stem}
               COMMAND fuzz-replay-${name}-${stem} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${stem})
      set_tests_properties(fuzz-replay-${name}-${stem} PROPERTIES LABELS ${ARG_LABEL})
    endif()
  endforeach()
endfunction()

# brenvik_program(NAME SOURCES... DEPS targets...)
function(brenvik_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()
