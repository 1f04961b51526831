# brenvik_library(NAME [LABEL label] [DEPS targets...])
# One static library per folder: sources in src/, public headers in include/, tests in tests/
# (one test binary, CTest label LABEL) and benchmarks in bench/ (one program each).
include(GoogleTest)

function(brenvik_library name)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS;TEST_DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${name})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(brenvik-${name} STATIC ${sources})
  target_include_directories(brenvik-${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                             PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(brenvik-${name} PUBLIC ${ARG_DEPS})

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
endfunction()

# brenvik_program(NAME SOURCES... DEPS targets...)
function(brenvik_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()
