# One helper each for a library, a test and a benchmark.
#
# A library takes every .cpp of its folder except *_test.cpp and *_bench.cpp; every *_test.cpp of the
# folder becomes one test executable linked against it, every *_bench.cpp one benchmark.

option(KV_WERROR "Turn compiler warnings into errors (CI builds with it)" OFF)
set(KV_WARNINGS -Wall -Wextra)
if(KV_WERROR)
  list(APPEND KV_WARNINGS -Werror)
endif()

# kv_add_library(NAME [DEPS dep...] [PRIVATE dep...] [EXCLUDE file.cpp...])
# DEPS are part of the library's interface (its headers include them) and pass on to whoever links it;
# PRIVATE ones only its .cpp files use. EXCLUDE leaves files of the folder out (a build without windows).
function(kv_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_(test|bench)\\.cpp$")
  foreach(file ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE})
endfunction()

# kv_add_test(NAME [SERIAL] [LABEL label] [LOOPBACK filter] SOURCES... [DEPS dep...]) -- one gtest
# executable, discovered into ctest. SERIAL: its tests run with nothing beside them (they load every core
# or compare rates). LABEL (default unit) says what its tests run: unit (in-process), loopback (the real
# programs on loopback), path (network namespaces, alone), window (widgets offscreen); `ctest -L window`
# picks them. LOOPBACK: a gtest filter ("Suite.*:Other.Case") of the cases that start the real programs;
# they are labelled loopback, the rest LABEL.
function(kv_add_test name)
  cmake_parse_arguments(ARG "SERIAL" "LABEL;LOOPBACK" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  set(serial "")
  if(ARG_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(ARG_LOOPBACK)
    kv_discover_tests(${name} "-${ARG_LOOPBACK}" ${ARG_LABEL} "${serial}")
    kv_discover_tests(${name} "${ARG_LOOPBACK}" loopback "${serial}")
  else()
    kv_discover_tests(${name} "*" ${ARG_LABEL} "${serial}")
  endif()
endfunction()

function(kv_discover_tests name filter label serial)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${filter}"
    # Two properties of one value each: a list value would be split apart on its way through discovery.
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               ENVIRONMENT_MODIFICATION "KV_BIN_DIR=set:${CMAKE_BINARY_DIR}/bin" LABELS ${label} ${serial})
endfunction()

# kv_add_folder_tests(PREFIX DEPS dep... [LABEL label] [LOOPBACK filter] [EXCLUDE file_test.cpp...]) --
# every *_test.cpp of the folder in one executable.
function(kv_add_folder_tests prefix)
  if(NOT KV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;LOOPBACK" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(file ${ARG_EXCLUDE})
    list(REMOVE_ITEM tests ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  if(tests)
    kv_add_test(${prefix}_tests LABEL ${ARG_LABEL} LOOPBACK "${ARG_LOOPBACK}" SOURCES ${tests} DEPS ${ARG_DEPS})
  endif()
endfunction()

# kv_add_benchmark(NAME SOURCES... [DEPS dep...]) -- a Google Benchmark executable, never run by ctest.
function(kv_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# kv_add_folder_benchmarks(PREFIX DEPS dep...) -- every *_bench.cpp of the folder in one executable.
function(kv_add_folder_benchmarks prefix)
  if(NOT KV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  if(benches)
    kv_add_benchmark(${prefix}_bench SOURCES ${benches} DEPS ${ARG_DEPS})
  endif()
endfunction()
