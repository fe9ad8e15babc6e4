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

# qel_add_package(NAME SOURCES a.cpp ... [DEPS qel_x ...] [LIBS extlib ...] [TESTS a_test.cpp ...] [TEST_LIBS ...])
# Makes the static library qel_NAME and, with TESTS, the test executable qel_NAME_test registered with CTest.
function(qel_add_package name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS;LIBS;TESTS;TEST_LIBS" ${ARGN})
  add_library(qel_${name} STATIC ${P_SOURCES})
  target_include_directories(qel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(qel_${name} PRIVATE ${QEL_WARNINGS})
  target_link_libraries(qel_${name} PUBLIC ${P_DEPS} ${P_LIBS})
  if(P_TESTS)
    add_executable(qel_${name}_test ${P_TESTS})
    target_compile_options(qel_${name}_test PRIVATE ${QEL_WARNINGS})
    target_link_libraries(qel_${name}_test PRIVATE qel_${name} ${P_TEST_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(qel_${name}_test PRIVATE QEL_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
    gtest_discover_tests(qel_${name}_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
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

# Adds every subfolder of the current folder that has a CMakeLists.txt and is selected by QEL_PACKAGES. The
# targets link by name, so the order does not matter.
function(qel_add_package_dirs)
  file(GLOB dirs LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT dirs)
  foreach(dir IN LISTS dirs)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      qel_package_wanted(${dir} wanted)
      if(wanted)
        add_subdirectory(${dir})
      endif()
    endif()
  endforeach()
endfunction()
