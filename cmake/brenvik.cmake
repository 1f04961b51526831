include(GoogleTest)

set(BRENVIK_FUZZ_FLAGS -fsanitize=address,undefined,float-cast-overflow -fsanitize-coverage=trace-pc -fno-sanitize-recover=all
                       -fno-omit-frame-pointer)
set(BRENVIK_LIBFUZZER /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a)

# Test binaries: their code is compiled at -Og with line tables only (-g1: backtraces and
# breakpoints by line, no variables; configure with -DBRENVIK_TEST_FLAGS="-Og;-g" to debug a
# test), while the libraries they test keep -O2; and each gets a precompiled header of
# GoogleTest and the standard headers most tests include. Together these cut the cost of a test
# file by more than half; floats still round exactly as in the libraries (no contraction, no
# fast-math at any level).
if(NOT DEFINED BRENVIK_TEST_FLAGS)
  set(BRENVIK_TEST_FLAGS -Og -g1)
endif()
set(BRENVIK_TEST_PCH <gmock/gmock.h> <gtest/gtest.h> <fmt/format.h> <algorithm> <array> <cstdint>
                     <filesystem> <functional> <map> <memory> <optional> <span> <string>
                     <string_view> <variant> <vector>)

# Libraries, benchmarks and fuzz entry points share a precompiled header of the standard and fmt
# headers that most of their sources include (built by brenvik-lib-pch with their common flags).
set(BRENVIK_LIB_PCH <fmt/format.h> <algorithm> <array> <cmath> <cstdint> <cstring> <filesystem>
                    <functional> <map> <memory> <optional> <span> <string> <string_view> <variant>
                    <vector>)

function(brenvik_library_pch target)
  if(BRENVIK_FUZZ)
    return()  # instrumented builds differ in flags from the header
  endif()
  if(NOT TARGET brenvik-lib-pch)
    add_library(brenvik-lib-pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/lib_pch.cpp)
    target_link_libraries(brenvik-lib-pch PRIVATE fmt::fmt)
    target_precompile_headers(brenvik-lib-pch PRIVATE ${BRENVIK_LIB_PCH})
    _brenvik_pch_ccache(brenvik-lib-pch)
  endif()
  # fmt's definitions (FMT_SHARED) must match those the header was built with, or it goes unused.
  target_link_libraries(${target} PRIVATE fmt::fmt)
  target_precompile_headers(${target} REUSE_FROM brenvik-lib-pch)
  _brenvik_pch_ccache(${target})
endfunction()

function(_brenvik_pch_ccache target)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    # ccache caches compiles with a precompiled header only under this sloppiness.
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
endfunction()

# brenvik_test_target(TARGET): the test settings above on a test executable made elsewhere. All test
# binaries share one precompiled header, built by brenvik-test-pch with the same flags.
function(brenvik_test_target target)
  if(NOT TARGET brenvik-test-pch)
    add_library(brenvik-test-pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
    target_link_libraries(brenvik-test-pch PRIVATE brenvik-core GTest::gmock GTest::gtest)
    _brenvik_test_flags(brenvik-test-pch)
    target_precompile_headers(brenvik-test-pch PRIVATE ${BRENVIK_TEST_PCH})
  endif()
  _brenvik_test_flags(${target})
  target_precompile_headers(${target} REUSE_FROM brenvik-test-pch)
endfunction()

function(_brenvik_test_flags target)
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${BRENVIK_TEST_FLAGS}>")
  _brenvik_pch_ccache(${target})
endfunction()

# brenvik_module(LIB PATH [FOLDERS folders...] [LABEL label] [DEPS targets...] [TEST_DEPS targets...])
# A module of a library folder as its own static library brenvik-LIB-NAME (NAME is PATH with '/'
# as '-'): sources in src/PATH/, tests in tests/PATH/ (its own test binary, CTest label LABEL,
# default LIB-NAME), benchmarks in bench/PATH/ and fuzz entry points in fuzz/PATH/. FOLDERS makes
# one module of several folders (each taken as PATH is; PATH then only names the module). Declare
# the modules before brenvik_library(LIB ...) in the folder's CMakeLists: the library leaves their
# folders to them and links every module, so its users see the whole library either way. A module
# inside another's folder is declared before it, and the outer module leaves it its files.
function(brenvik_module lib path)
  cmake_parse_arguments(ARG "" "LABEL" "FOLDERS;DEPS;TEST_DEPS" ${ARGN})
  string(REPLACE "/" "-" module ${path})
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${lib}-${module})
  endif()
  if(NOT ARG_FOLDERS)
    set(ARG_FOLDERS ${path})
  endif()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  set(sources "")
  set(tests "")
  set(benches "")
  set(fuzzers "")
  get_property(earlier_paths DIRECTORY PROPERTY BRENVIK_MODULE_PATHS)
  foreach(folder ${ARG_FOLDERS})
    file(GLOB_RECURSE folder_sources CONFIGURE_DEPENDS ${dir}/src/${folder}/*.cpp)
    file(GLOB_RECURSE folder_tests CONFIGURE_DEPENDS ${dir}/tests/${folder}/*.cpp)
    # A module nested in this folder (player/anim inside player) keeps its own files: declare
    # nested modules first.
    foreach(earlier ${earlier_paths})
      list(FILTER folder_sources EXCLUDE REGEX "^${dir}/src/${earlier}/")
      list(FILTER folder_tests EXCLUDE REGEX "^${dir}/tests/${earlier}/")
    endforeach()
    file(GLOB folder_benches CONFIGURE_DEPENDS ${dir}/bench/${folder}/*.cpp)
    file(GLOB folder_fuzzers CONFIGURE_DEPENDS ${dir}/fuzz/${folder}/*.cpp)
    list(APPEND sources ${folder_sources})
    list(APPEND tests ${folder_tests})
    list(APPEND benches ${folder_benches})
    list(APPEND fuzzers ${folder_fuzzers})
    set_property(DIRECTORY APPEND PROPERTY BRENVIK_MODULE_PATHS ${folder})
  endforeach()
  if(sources)
    set_property(DIRECTORY APPEND PROPERTY BRENVIK_MODULE_TARGETS brenvik-${lib}-${module})
  endif()
  _brenvik_targets(${lib}-${module} ${ARG_LABEL} "${sources}" "${tests}" "${benches}" "${fuzzers}"
                   "${ARG_DEPS}" "${ARG_TEST_DEPS}")
endfunction()

# brenvik_library(NAME [LABEL label] [DEPS targets...] [TEST_DEPS targets...])
# One static library per folder: sources in src/, public headers in include/, tests in tests/
# (one test binary, CTest label LABEL), benchmarks in bench/ (one program each) and fuzz entry
# points in fuzz/ (each replays fuzz/corpus/<name>/ as a test; with BRENVIK_FUZZ a libFuzzer
# program fuzz-<lib>-<name> is built instead, see scripts/fuzz.sh). Folders that belong to a
# module declared with brenvik_module are left to it.
function(brenvik_library name)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS;TEST_DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${name})
  endif()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/src/*.cpp)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  file(GLOB benches CONFIGURE_DEPENDS ${dir}/bench/*.cpp)
  file(GLOB fuzzers CONFIGURE_DEPENDS ${dir}/fuzz/*.cpp)
  get_property(module_paths DIRECTORY PROPERTY BRENVIK_MODULE_PATHS)
  get_property(module_targets DIRECTORY PROPERTY BRENVIK_MODULE_TARGETS)
  foreach(path ${module_paths})
    list(FILTER sources EXCLUDE REGEX "^${dir}/src/${path}/")
    list(FILTER tests EXCLUDE REGEX "^${dir}/tests/${path}/")
  endforeach()
  if(NOT sources AND module_targets)
    # Everything lives in modules: the library is the sum of them.
    add_library(brenvik-${name} INTERFACE)
    target_link_libraries(brenvik-${name} INTERFACE ${module_targets} ${ARG_DEPS})
    set(sources "")
  elseif(NOT sources)
    return()  # the folder has no code yet
  endif()
  _brenvik_targets(${name} ${ARG_LABEL} "${sources}" "${tests}" "${benches}" "${fuzzers}"
                   "${ARG_DEPS};${module_targets}" "${ARG_TEST_DEPS}")
endfunction()

# The library (unless it exists already), its test binary, benchmarks and fuzz entry points.
function(_brenvik_targets name label sources tests benches fuzzers deps test_deps)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(sources)
    add_library(brenvik-${name} STATIC ${sources})
    target_include_directories(brenvik-${name} PUBLIC ${dir}/include PRIVATE ${dir}/src)
    target_link_libraries(brenvik-${name} PUBLIC ${deps})
    brenvik_library_pch(brenvik-${name})
    if(BRENVIK_FUZZ)
      target_compile_options(brenvik-${name} PRIVATE ${BRENVIK_FUZZ_FLAGS})
      target_link_options(brenvik-${name} INTERFACE -fsanitize=address,undefined,float-cast-overflow)
      # Instrumented code calls the coverage hook: every program that links it needs the hook.
      if(NOT TARGET brenvik-fuzz-coverage)
        add_library(brenvik-fuzz-coverage STATIC ${PROJECT_SOURCE_DIR}/cmake/fuzz/coverage.cpp)
      endif()
      target_link_libraries(brenvik-${name} INTERFACE brenvik-fuzz-coverage)
    endif()
  elseif(NOT TARGET brenvik-${name})
    return()
  endif()

  if(BRENVIK_TESTS AND tests)
    add_executable(brenvik-${name}-tests ${tests})
    target_include_directories(brenvik-${name}-tests PRIVATE ${dir}/tests ${dir}/src)
    target_link_libraries(brenvik-${name}-tests PRIVATE brenvik-${name} ${test_deps}
                          GTest::gmock GTest::gtest_main)
    brenvik_test_target(brenvik-${name}-tests)
    gtest_discover_tests(brenvik-${name}-tests DISCOVERY_MODE PRE_TEST
                         PROPERTIES LABELS ${label}
                         WORKING_DIRECTORY ${dir}/tests)
  endif()

  if(BRENVIK_BENCHMARKS AND benches)
    foreach(bench ${benches})
      get_filename_component(stem ${bench} NAME_WE)
      add_executable(bench-${name}-${stem} ${bench})
      target_link_libraries(bench-${name}-${stem} PRIVATE brenvik-${name} ${test_deps})
      if(TARGET benchmark::benchmark)
        target_link_libraries(bench-${name}-${stem} PRIVATE benchmark::benchmark)
      endif()
      brenvik_library_pch(bench-${name}-${stem})
    endforeach()
  endif()

  foreach(fuzzer ${fuzzers})
    get_filename_component(stem ${fuzzer} NAME_WE)
    get_filename_component(fuzz_dir ${fuzzer} DIRECTORY)
    if(BRENVIK_FUZZ)
      # The hook as an object of its own, so that it wins over libFuzzer's (which only refuses
      # trace-pc coverage); other programs take it from brenvik-fuzz-coverage.
      add_executable(fuzz-${name}-${stem} ${fuzzer} ${PROJECT_SOURCE_DIR}/cmake/fuzz/coverage.cpp)
      set_source_files_properties(${fuzzer} PROPERTIES COMPILE_OPTIONS "${BRENVIK_FUZZ_FLAGS}")
      target_link_libraries(fuzz-${name}-${stem} PRIVATE brenvik-${name} ${test_deps}
                            ${BRENVIK_LIBFUZZER} -Wl,--allow-multiple-definition)
      set_target_properties(fuzz-${name}-${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    elseif(BRENVIK_TESTS)
      if(NOT TARGET brenvik-fuzz-replay-main)
        # One replay driver for every fuzz entry point, compiled once.
        add_library(brenvik-fuzz-replay-main OBJECT ${PROJECT_SOURCE_DIR}/cmake/fuzz/replay_main.cpp)
        brenvik_library_pch(brenvik-fuzz-replay-main)
      endif()
      add_executable(fuzz-replay-${name}-${stem} ${fuzzer})
      target_link_libraries(fuzz-replay-${name}-${stem} PRIVATE brenvik-fuzz-replay-main brenvik-${name} ${test_deps})
      brenvik_library_pch(fuzz-replay-${name}-${stem})
      add_test(NAME fuzz-replay-${name}-${stem}
               COMMAND fuzz-replay-${name}-${stem} ${fuzz_dir}/corpus/${stem})
      set_tests_properties(fuzz-replay-${name}-${stem} PROPERTIES LABELS ${label})
    endif()
  endforeach()
endfunction()

# brenvik_program(NAME SOURCES... DEPS targets...)
function(brenvik_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()
