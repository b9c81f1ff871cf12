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
#
# DEPS names every module whose headers the library includes, TEST_DEPS those
# its tests include besides; cmake/OrlixLayerCheck.cmake holds both to the
# layers. Test programs link the test helpers (tests/support); those of
# devlib/ get the part without Qt Widgets.
function(orlix_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" subsystem "${rel}")
  orlix_register_module(${name} ${rel} "${M_DEPS}" "${M_TEST_DEPS}")
  set(support orlix_testsupport)
  if(subsystem STREQUAL "devlib")
    set(support orlix_testsupport_base)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_(test|bench|fuzz|shots)\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    orlix_automoc_if_needed(${name} ${srcs} ${headers})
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
      orlix_automoc_if_needed(${tn} ${t})
      set_property(GLOBAL APPEND PROPERTY ORLIX_PROGRAMS_${name} ${tn})
      target_link_libraries(${tn} PRIVATE ${name} ${M_TEST_DEPS} ${support}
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
      set_property(GLOBAL APPEND PROPERTY ORLIX_PROGRAMS_${name} ${fn})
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
      orlix_automoc_if_needed(${sn} ${s})
      target_link_libraries(${sn} PRIVATE ${name} ${M_TEST_DEPS} ${support})
      set_target_properties(${sn} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/shots)
    endforeach()
  endif()

  if(ORLIX_BENCHMARKS AND benchmark_FOUND)
    file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
    foreach(b ${benches})
      get_filename_component(bn ${b} NAME_WE)
      add_executable(${bn} ${b})
      target_link_libraries(${bn} PRIVATE ${name} ${M_TEST_DEPS} ${support}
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

# moc runs only for a target whose own files declare Qt meta-objects.
function(orlix_automoc_if_needed target)
  foreach(f ${ARGN})
    file(STRINGS ${f} found REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
    if(found)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
      return()
    endif()
  endforeach()
endfunction()

# A subsystem folder lists its module subfolders; each must be there.
function(orlix_subdirs)
  foreach(d ${ARGN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt)
      file(RELATIVE_PATH here ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
      message(FATAL_ERROR "${here}/CMakeLists.txt lists the module folder ${d}, which is missing")
    endif()
    add_subdirectory(${d})
  endforeach()
endfunction()

# Remembers a module (or the test helpers) for the layer check.
function(orlix_register_module name dir deps test_deps)
  set_property(GLOBAL APPEND PROPERTY ORLIX_MODULES ${name})
  set_property(GLOBAL PROPERTY ORLIX_DIR_${name} ${dir})
  set_property(GLOBAL PROPERTY ORLIX_DEPS_${name} "${deps}")
  set_property(GLOBAL PROPERTY ORLIX_TEST_DEPS_${name} "${test_deps}")
endfunction()

# Every library a target links, through the whole graph.
function(orlix_link_closure target out)
  set(seen)
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending t)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" t "${t}")
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(alias ${t} ALIASED_TARGET)
    if(alias)
      list(APPEND pending ${alias})
    endif()
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(libs ${t} LINK_LIBRARIES)
      if(libs)
        list(APPEND pending ${libs})
      endif()
    endif()
    get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
    if(libs)
      list(APPEND pending ${libs})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Checks the layers once every module is known (see OrlixLayerCheck.cmake),
# that nothing in devlib/ links Qt Widgets, and registers the same include
# check as the test "orlix_layers", so that an include added later fails it.
function(orlix_check_layers)
  get_property(modules GLOBAL PROPERTY ORLIX_MODULES)
  set(map "set(ORLIX_MODULES ${modules})\nset(ORLIX_TEST_SUPPORT orlix_testsupport)\n")
  foreach(m ${modules})
    get_property(dir GLOBAL PROPERTY ORLIX_DIR_${m})
    get_property(deps GLOBAL PROPERTY ORLIX_DEPS_${m})
    get_property(test_deps GLOBAL PROPERTY ORLIX_TEST_DEPS_${m})
    string(MAKE_C_IDENTIFIER "${dir}" key)
    string(APPEND map "set(ORLIX_DIR_${m} ${dir})\nset(ORLIX_DEPS_${m} \"${deps}\")\n"
           "set(ORLIX_TEST_DEPS_${m} \"${test_deps}\")\n")
    if(NOT DEFINED seen_${key})
      set(seen_${key} TRUE)
      string(APPEND map "set(ORLIX_MODULE_AT_${key} ${m})\n")
    endif()

    if(dir MATCHES "^devlib/")
      get_property(programs GLOBAL PROPERTY ORLIX_PROGRAMS_${m})
      foreach(t ${m} ${programs})
        orlix_link_closure(${t} linked)
        if(Qt6::Widgets IN_LIST linked OR Qt6::Gui IN_LIST linked)
          message(FATAL_ERROR "${t} (${dir}) links Qt Widgets; devlib and its tests stay without")
        endif()
      endforeach()
    endif()
  endforeach()
  set(file ${CMAKE_BINARY_DIR}/orlix_layers.cmake)
  file(WRITE ${file} "${map}")
  include(${PROJECT_SOURCE_DIR}/cmake/OrlixLayerCheck.cmake)
  include(${file})
  orlix_layer_check(${PROJECT_SOURCE_DIR})
  if(ORLIX_TESTS)
    add_test(NAME orlix_layers
             COMMAND ${CMAKE_COMMAND} -DORLIX_LAYER_MAP=${file}
                     -DORLIX_SOURCE_DIR=${PROJECT_SOURCE_DIR}
                     -P ${PROJECT_SOURCE_DIR}/cmake/OrlixLayerCheck.cmake)
    set_tests_properties(orlix_layers PROPERTIES LABELS build)
  endif()
endfunction()
