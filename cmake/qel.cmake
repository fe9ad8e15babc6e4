# Shared options for every package target.
set(QEL_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
# Every x86-64 processor of the last fifteen years counts bits in one instruction; the cell store counts them on
# every read.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  add_compile_options(-mpopcnt)
endif()
if(QEL_WERROR)
  list(APPEND QEL_WARNINGS -Werror)
endif()
if(QEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QEL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# The line tables are most of every executable's size, and the tree holds about 150 of them (tests and
# benchmarks): stored compressed they take a third of the disk, at no cost to linking, gdb or addr2line.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,--compress-debug-sections=zstd" QEL_LINK_ZSTD_DEBUG)
if(QEL_LINK_ZSTD_DEBUG)
  add_link_options(-Wl,--compress-debug-sections=zstd)
endif()

# Every test has a time limit, so that a test that hangs fails in minutes and is named, instead of holding the
# whole run. The long ones (a gtest filter given as LONG_TESTS) are labelled "long", in place of their package's
# label (a discovered test takes one label), and get a limit of their own: keep them out of the packages that
# scripts/tsan.sh picks by label.
# Under a sanitizer everything runs several times slower.
set(QEL_TEST_TIMEOUT 300 CACHE STRING "Seconds one test may run")
set(QEL_LONG_TEST_TIMEOUT 1200 CACHE STRING "Seconds one test labelled long may run")
set(QEL_TEST_TIMEOUT_SCALE 1)
if(QEL_SANITIZE OR QEL_TSAN)
  set(QEL_TEST_TIMEOUT_SCALE 3)
endif()
math(EXPR QEL_TEST_TIMEOUT_S "${QEL_TEST_TIMEOUT} * ${QEL_TEST_TIMEOUT_SCALE}")
math(EXPR QEL_LONG_TEST_TIMEOUT_S "${QEL_LONG_TEST_TIMEOUT} * ${QEL_TEST_TIMEOUT_SCALE}")

# qel_add_package(NAME SOURCES a.cpp ... [DEPS qel_x ...] [LIBS extlib ...] [TESTS a_test.cpp ...] [TEST_LIBS ...]
#                 [LONG_TESTS Suite.Name:Suite.*])
# Makes the static library qel_NAME and, with TESTS, the test executable qel_NAME_test registered with CTest.
function(qel_add_package name)
  cmake_parse_arguments(P "" "LONG_TESTS" "SOURCES;DEPS;LIBS;TESTS;TEST_LIBS" ${ARGN})
  add_library(qel_${name} STATIC ${P_SOURCES})
  target_include_directories(qel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(qel_${name} PRIVATE ${QEL_WARNINGS})
  target_link_libraries(qel_${name} PUBLIC ${P_DEPS} ${P_LIBS})
  # Recorded for scripts/layer-check.sh: the package owns the files of this folder, less those of deeper packages.
  set_property(GLOBAL APPEND PROPERTY QEL_LAYER_PACKAGES qel_${name})
  set_property(TARGET qel_${name} PROPERTY QEL_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
  if(P_TESTS)
    add_executable(qel_${name}_test ${P_TESTS})
    target_compile_options(qel_${name}_test PRIVATE ${QEL_WARNINGS})
    target_link_libraries(qel_${name}_test PRIVATE qel_${name} ${P_TEST_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(qel_${name}_test PRIVATE QEL_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
    if(P_LONG_TESTS)
      gtest_discover_tests(qel_${name}_test DISCOVERY_TIMEOUT 60 TEST_FILTER "-${P_LONG_TESTS}"
                           PROPERTIES LABELS ${name} TIMEOUT ${QEL_TEST_TIMEOUT_S})
      gtest_discover_tests(qel_${name}_test DISCOVERY_TIMEOUT 60 TEST_FILTER "${P_LONG_TESTS}"
                           PROPERTIES LABELS long TIMEOUT ${QEL_LONG_TEST_TIMEOUT_S})
    else()
      gtest_discover_tests(qel_${name}_test DISCOVERY_TIMEOUT 60
                           PROPERTIES LABELS ${name} TIMEOUT ${QEL_TEST_TIMEOUT_S})
    endif()
  endif()
endfunction()

# True when package NAME is selected by QEL_PACKAGES.
function(qel_package_wanted name out)
  if(QEL_PACKAGES STREQUAL "" OR name STREQUAL "base" OR name IN_LIST QEL_PACKAGES)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

if(QEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QEL_FUZZ needs clang++ (libFuzzer): configure with CXX=clang++-16")
  endif()
  # libstdc++ 12 gates <expected> on the final concepts macro, which this clang implements but does not announce.
  add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined -Wno-builtin-macro-redefined
                      -fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Adds every subfolder of the current folder that has a CMakeLists.txt and is selected by QEL_PACKAGES. A folder
# that only groups packages (its CMakeLists.txt makes none of its own) is always entered, so that QEL_PACKAGES
# names the packages inside it. The targets link by name, so the order does not matter.
function(qel_add_package_dirs)
  file(GLOB dirs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT dirs)
  foreach(dir IN LISTS dirs)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      file(READ ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt body)
      if(body MATCHES "qel_add_package[ \t]*\\(")
        qel_package_wanted(${dir} wanted)
      else()
        set(wanted TRUE)
      endif()
      if(wanted)
        add_subdirectory(${dir})
      endif()
    endif()
  endforeach()
endfunction()

# The qel_ libraries a target links directly. The target's own link list is read at the end of configuration
# rather than the DEPS given to qel_add_package, so that a later target_link_libraries counts as well.
function(qel_layer_links target out)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(links ${target} LINK_LIBRARIES)
  endif()
  set(deps "")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
    if(TARGET ${link})
      get_target_property(aliased ${link} ALIASED_TARGET)
      if(aliased)
        set(link ${aliased})
      endif()
    endif()
    if(link MATCHES "^qel_[A-Za-z0-9_]+$")
      list(APPEND deps ${link})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES deps)
  set(${out} "${deps}" PARENT_SCOPE)
endfunction()

# Writes qel_layers.txt, the graph scripts/layer-check.sh checks the sources and archives against, one target a
# line, tab-separated: kind, target, source folder, archive, direct qel_ links. INTERFACE libraries (aggregates
# such as qel_sheet) are reached through the links and carry no archive.
function(qel_write_layers)
  get_property(queue GLOBAL PROPERTY QEL_LAYER_PACKAGES)
  set(seen ${queue})
  set(lines "src\t${PROJECT_SOURCE_DIR}/src\n")
  while(queue)
    list(POP_FRONT queue target)
    qel_layer_links(${target} deps)
    foreach(dep IN LISTS deps)
      if(TARGET ${dep} AND NOT dep IN_LIST seen)
        list(APPEND seen ${dep})
        list(APPEND queue ${dep})
      endif()
    endforeach()
    list(JOIN deps " " deps)
    get_target_property(type ${target} TYPE)
    get_target_property(folder ${target} QEL_FOLDER)
    if(NOT folder)
      # A qel_ target made by hand rather than by qel_add_package: its links count, it owns no folder.
      set(folder "-")
    endif()
    if(type STREQUAL "STATIC_LIBRARY")
      string(APPEND lines "static\t${target}\t${folder}\t$<TARGET_FILE:${target}>\t${deps}\n")
    else()
      string(APPEND lines "interface\t${target}\t${folder}\t-\t${deps}\n")
    endif()
  endwhile()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/qel_layers.txt CONTENT "${lines}")

  # The archives exist by the time ctest runs, since scripts/test.sh builds everything first.
  find_program(QEL_BASH bash REQUIRED)
  add_test(NAME layers COMMAND ${QEL_BASH} ${PROJECT_SOURCE_DIR}/scripts/layer-check.sh ${CMAKE_BINARY_DIR}/qel_layers.txt)
  add_test(NAME layers_selftest COMMAND ${QEL_BASH} ${PROJECT_SOURCE_DIR}/scripts/layer-check.sh --self-test)
  set_tests_properties(layers layers_selftest PROPERTIES LABELS layers
    ENVIRONMENT "NM=${CMAKE_NM};CXX=${CMAKE_CXX_COMPILER};AR=${CMAKE_AR}")
  # The full-screen program's core and features reach each other only through registration and public headers.
  add_test(NAME ui_rooms COMMAND ${QEL_BASH} ${PROJECT_SOURCE_DIR}/scripts/ui-rooms-check.sh ${PROJECT_SOURCE_DIR}/src
    --max 0)
  add_test(NAME ui_rooms_selftest COMMAND ${QEL_BASH} ${PROJECT_SOURCE_DIR}/scripts/ui-rooms-check.sh --self-test)
  # Nor do the sources of one folder of any package call each other in a circle, by what their objects define and
  # need. Each allow list's --max is the number of lines it holds: a new line must raise it here, where a reviewer
  # sees it, and a line removed must lower it, so that the lists only shrink.
  find_program(QEL_PYTHON python3 REQUIRED)
  add_test(NAME folder_calls COMMAND ${QEL_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/folder-calls-check.py
    ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR} --allow ${PROJECT_SOURCE_DIR}/scripts/folder-calls.allow --max 21)
  add_test(NAME folder_calls_selftest COMMAND ${QEL_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/folder-calls-check.py --self-test)
  # The feature folders call each other only down their order, and the core calls none of them, but for the calls
  # still listed; no object outside the core defines a member of the model.
  add_test(NAME ui_calls_up COMMAND ${QEL_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/folder-calls-check.py --up
    ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}/scripts/ui-rooms.order
    ${PROJECT_SOURCE_DIR}/scripts/ui-calls-up.allow --max 38)
  set_tests_properties(folder_calls folder_calls_selftest ui_calls_up PROPERTIES
    ENVIRONMENT "NM=${CMAKE_NM};CXX=${CMAKE_CXX_COMPILER}")
  set_tests_properties(ui_rooms ui_rooms_selftest folder_calls folder_calls_selftest ui_calls_up PROPERTIES LABELS layers)
  set_tests_properties(layers layers_selftest ui_rooms ui_rooms_selftest folder_calls folder_calls_selftest ui_calls_up
    PROPERTIES TIMEOUT ${QEL_TEST_TIMEOUT_S})
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL qel_write_layers)
