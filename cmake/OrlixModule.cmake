# One folder = one library. Every *.cpp in the folder belongs to the library,
# except *_test.cpp (one GoogleTest executable each, registered with CTest),
# *_bench.cpp (one Google Benchmark executable each), *_fuzz.cpp (a fuzz
# target: libFuzzer under clang, otherwise a bounded random-input test) and
# *_shots.cpp (a program that renders windows to PNG files for the
# documentation: `name_shots OUTPUT_DIR`, run by scripts/screenshots.sh).
#
#   orlix_module(name DEPS lib... TEST_DEPS lib...)
#
# Tests carry the label of their subsystem folder (devlib, engine, ...), and
# the target tests_<folder> builds all of that folder's test programs, so a
# build can take and run a part of the suite (ctest -L engine).
function(orlix_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" subsystem "${rel}")
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_(test|bench|fuzz|shots)\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()

  if(ORLIX_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    foreach(t ${tests})
      get_filename_component(tn ${t} NAME_WE)
      add_executable(${tn} ${t})
      target_link_libraries(${tn} PRIVATE ${name} ${M_TEST_DEPS} orlix_testsupport
                                          GTest::gmock GTest::gtest_main)
      set_target_properties(${tn} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
      gtest_discover_tests(${tn} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                           PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300
                                      LABELS ${subsystem})
      orlix_part_of_tests(${subsystem} ${tn})
    endforeach()

    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
    foreach(f ${fuzzers})
      get_filename_component(fn ${f} NAME_WE)
      add_executable(${fn} ${f})
      target_link_libraries(${fn} PRIVATE ${name} ${M_TEST_DEPS})
      set_target_properties(${fn} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
      if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        target_compile_options(${fn} PRIVATE -fsanitize=fuzzer)
        target_link_options(${fn} PRIVATE -fsanitize=fuzzer)
      else()
        target_link_libraries(${fn} PRIVATE orlix_fuzzdriver GTest::gtest_main)
        gtest_discover_tests(${fn} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                             PROPERTIES TIMEOUT 300 LABELS ${subsystem})
        orlix_part_of_tests(${subsystem} ${fn})
      endif()
    endforeach()
  endif()

  if(ORLIX_TESTS)
    file(GLOB shots CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_shots.cpp)
    foreach(s ${shots})
      get_filename_component(sn ${s} NAME_WE)
      add_executable(${sn} ${s})
      target_link_libraries(${sn} PRIVATE ${name} ${M_TEST_DEPS} orlix_testsupport)
      set_target_properties(${sn} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/shots)
    endforeach()
  endif()

  if(ORLIX_BENCHMARKS AND benchmark_FOUND)
    file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
    foreach(b ${benches})
      get_filename_component(bn ${b} NAME_WE)
      add_executable(${bn} ${b})
      target_link_libraries(${bn} PRIVATE ${name} ${M_TEST_DEPS} orlix_testsupport
                                          benchmark::benchmark_main)
      set_target_properties(${bn} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    endforeach()
  endif()
endfunction()

# Adds a test program to the subsystem's tests_<subsystem> target.
function(orlix_part_of_tests subsystem target)
  if(NOT TARGET tests_${subsystem})
    add_custom_target(tests_${subsystem})
  endif()
  add_dependencies(tests_${subsystem} ${target})
endfunction()

# A subsystem folder lists its module subfolders; only those that exist are added.
function(orlix_subdirs)
  foreach(d ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()
