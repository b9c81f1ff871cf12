# The layer rule, checked from what the modules declare and what their files
# include:
#   devlib < devobj < engine < control < gui, config, service < apps
# A module's DEPS lie in its own layer or below; its TEST_DEPS too, or in
# sim/ and tests/ (which may use everything, and which no library uses). A
# library file of a module includes headers of its own module and of the
# modules it names in DEPS; a test file (and a header only test files
# include) also those of TEST_DEPS and the test helpers.
#
# Run at configure time (orlix_check_layers) and as the test "orlix_layers":
#   cmake -DORLIX_LAYER_MAP=<build>/orlix_layers.cmake -P cmake/OrlixLayerCheck.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

function(orlix_layer_rank subsystem out)
  set(ranks devlib 0 devobj 1 engine 2 control 3 gui 4 config 4 service 4 apps 5 sim 9 tests 9)
  list(FIND ranks ${subsystem} at)
  if(at EQUAL -1)
    set(${out} -1 PARENT_SCOPE)
  else()
    math(EXPR at "${at} + 1")
    list(GET ranks ${at} rank)
    set(${out} ${rank} PARENT_SCOPE)
  endif()
endfunction()

function(orlix_subsystem_of dir out)
  string(REGEX REPLACE "/.*" "" subsystem "${dir}")
  set(${out} ${subsystem} PARENT_SCOPE)
endfunction()

# Whether module `dep` may be named by `mod` (test: as a TEST_DEPS entry).
function(orlix_layer_allows mod dep test out)
  orlix_subsystem_of("${ORLIX_DIR_${mod}}" s)
  orlix_subsystem_of("${ORLIX_DIR_${dep}}" d)
  orlix_layer_rank(${s} rs)
  orlix_layer_rank(${d} rd)
  set(ok FALSE)
  if(rs EQUAL 9)
    set(ok TRUE)
  elseif(rd EQUAL 9)
    set(ok ${test})
  elseif(rd LESS_EQUAL rs)
    set(ok TRUE)
  endif()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

# Of `deps` (named by `mod`; `test`: as TEST_DEPS) those that are modules of
# ours, in `out`; each the layer rule forbids is appended to the list named
# `errors_var`, with `what` in front.
function(orlix_checked_deps mod test what deps out errors_var)
  set(kept)
  set(found ${${errors_var}})
  foreach(d ${deps})
    if(DEFINED ORLIX_DIR_${d})
      orlix_layer_allows(${mod} ${d} ${test} ok)
      if(NOT ok)
        list(APPEND found "${what}${mod} (${ORLIX_DIR_${mod}}) may not use ${d} (${ORLIX_DIR_${d}})")
      endif()
      list(APPEND kept ${d})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
  set(${errors_var} ${found} PARENT_SCOPE)
endfunction()

function(orlix_layer_check source_dir)
  set(errors)
  foreach(m ${ORLIX_MODULES})
    orlix_checked_deps(${m} FALSE "" "${ORLIX_DEPS_${m}}" deps_${m} errors)
    orlix_checked_deps(${m} TRUE "tests of " "${ORLIX_TEST_DEPS_${m}}" test_only errors)
    set(testdeps_${m} ${m} ${deps_${m}} ${ORLIX_TEST_SUPPORT} ${test_only})
    list(APPEND deps_${m} ${m})
  endforeach()

  foreach(m ${ORLIX_MODULES})
    set(dir ${ORLIX_DIR_${m}})
    file(GLOB files ${source_dir}/${dir}/*.cpp ${source_dir}/${dir}/*.h)
    # Headers reached from the library's own .cpp files are library headers;
    # the others serve the tests only.
    set(library_files)
    set(pending)
    foreach(f ${files})
      if(f MATCHES "\\.cpp$" AND NOT f MATCHES "_(test|bench|fuzz|shots)\\.cpp$")
        list(APPEND pending ${f})
      endif()
    endforeach()
    while(pending)
      list(POP_FRONT pending f)
      if(f IN_LIST library_files)
        continue()
      endif()
      list(APPEND library_files ${f})
      file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"${dir}/[^\"]+\"")
      foreach(line ${lines})
        string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" header "${line}")
        if(EXISTS ${source_dir}/${header})
          list(APPEND pending ${source_dir}/${header})
        endif()
      endforeach()
    endwhile()

    foreach(f ${files})
      if(f IN_LIST library_files)
        set(allowed ${deps_${m}})
      else()
        set(allowed ${testdeps_${m}})
      endif()
      file(RELATIVE_PATH rel ${source_dir} ${f})
      file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/[^\"]+\"")
      foreach(line ${lines})
        string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" header "${line}")
        string(REGEX REPLACE "/[^/]*$" "" hdir "${header}")
        orlix_subsystem_of("${hdir}" hs)
        orlix_layer_rank("${hs}" hr)
        if(hr EQUAL -1)
          continue() # not one of ours
        endif()
        string(MAKE_C_IDENTIFIER "${hdir}" key)
        if(NOT DEFINED ORLIX_MODULE_AT_${key})
          list(APPEND errors "${rel} includes ${header}, which belongs to no module")
          continue()
        endif()
        set(owner ${ORLIX_MODULE_AT_${key}})
        if(NOT owner IN_LIST allowed)
          list(APPEND errors "${rel} includes ${header} of ${owner}, which ${m} does not declare")
        endif()
      endforeach()
    endforeach()
  endforeach()

  if(errors)
    list(JOIN errors "\n  " text)
    message(FATAL_ERROR "Layer check failed:\n  ${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND ORLIX_LAYER_MAP)
  include(${ORLIX_LAYER_MAP})
  orlix_layer_check(${ORLIX_SOURCE_DIR})
endif()
