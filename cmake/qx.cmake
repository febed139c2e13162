# Build helpers shared by every package.
#
#   qx_library(NAME name SRCS a.cpp b.cpp [HDRS a.h] [DEPS other_lib ...])
#   qx_test(NAME name SRCS a_test.cpp ... [DEPS lib ...] [LABEL package] [TIMEOUT seconds])
#   qx_binary(NAME name SRCS main.cpp ... [DEPS lib ...])
#
# Targets are named after their package (qx_runtime, qx_http, ...). Every target lists its
# files; nothing is globbed.

set(QX_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
# At -O2 GCC 12 reports copies inside std::string that cannot happen (array-bounds, restrict,
# stringop-overflow), and inlining elsewhere decides where they appear: in the release build
# they stay warnings, not errors. The sanitizer build keeps them as errors.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  foreach(w array-bounds restrict stringop-overflow)
    list(APPEND QX_WARNINGS $<$<CONFIG:Release>:-Wno-error=${w}>)
  endforeach()
endif()

# The release build users run and the benchmarks measure is -O2 (CMake's own default is -O3,
# which costs build time and brings false warnings from GCC 12 under -Werror).
# Each function and object has a section of its own there, and the linker drops the sections
# nothing reaches: a smaller program, and fewer of its pages mapped in once it runs (the
# kernel maps a whole neighbourhood of pages around every one touched). The relative
# relocations, which the dynamic loader reads in full at every start, are packed
# (pack-relative-relocs: 0.5 MB of entries become 7 KB of bitmaps; glibc 2.36 reads them).
set(CMAKE_C_FLAGS_RELEASE "-ffunction-sections -fdata-sections -O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-ffunction-sections -fdata-sections -O2 -DNDEBUG")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE "-Wl,--gc-sections -Wl,-z,pack-relative-relocs")
# The release programs are linked by lld (16, from clang-16's lld-16, which the wasm module's
# build needs anyway; GCC finds it as "ld.lld" in the folder given by -B), for two things:
# qx_link_order lays out a program's functions in the order of a list, and lld links in a
# fraction of the time. Without it the default linker links them in no particular order.
find_program(QX_LLD ld.lld HINTS /usr/lib/llvm-16/bin NO_DEFAULT_PATH)
if(QX_LLD)
  get_filename_component(QX_LLD_DIR ${QX_LLD} DIRECTORY)
  string(APPEND CMAKE_EXE_LINKER_FLAGS_RELEASE " -B${QX_LLD_DIR}/ -fuse-ld=lld")
endif()

# qx_link_order(target order_file): in the release build with lld, the target's functions named
# in the file (one symbol a line, see scripts/link-order.sh) are laid out first and in that
# order, the others after them. A name the program no longer has is skipped silently, so a list
# older than the code costs only some of its effect.
function(qx_link_order target file)
  if(QX_LLD AND CMAKE_BUILD_TYPE STREQUAL "Release")
    target_link_options(${target} PRIVATE
      -Wl,--symbol-ordering-file=${file} -Wl,--no-warn-symbol-ordering)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
  endif()
endfunction()

# The fuzz build (-DQX_FUZZ=ON, clang only): every object is instrumented for libFuzzer's
# coverage and built with AddressSanitizer and UndefinedBehaviorSanitizer; undefined
# behaviour aborts, so the fuzzer records it as a crash. Only qx_fuzz targets link the
# fuzzer's main.
if(QX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QX_FUZZ needs clang (e.g. -DCMAKE_CXX_COMPILER=clang++-16)")
  endif()
  set(QX_SANITIZE OFF)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The sanitizer build that `make test` runs is -O1: optimised enough for the sanitizers and the
# tests' timing, and about a fifth less compile time than -O2, most of it in the template-heavy
# configuration tables (measured over a sample of the tree's sources).
# Its debug information is -g1: functions and line tables, so sanitizer reports and stack traces
# keep every frame with its file and line (inlined frames too), but no description of local
# variables for a debugger. It saves about a third of the compile time of a test source and
# halves the size of objects and binaries.
if(QX_SANITIZE)
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  set(QX_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
                   -fno-omit-frame-pointer)
  add_compile_options(${QX_SAN_FLAGS})
  add_link_options(${QX_SAN_FLAGS})
endif()

# Unity builds (QX_UNITY, on by default in the sanitizer build): each library and test target
# compiles its sources in batches of QX_UNITY_BATCH, one unit per batch, so the headers the
# sources share are parsed, and their inline code and templates compiled and instrumented, once
# per batch instead of once per source. The release and fuzz builds (and -DQX_UNITY=OFF)
# compile each source alone, so every source must still include what it uses; and the names a
# source keeps to itself (anonymous namespaces, static functions, file-level aliases) must
# differ between the sources of one target.
include(CMakeDependentOption)
cmake_dependent_option(QX_UNITY "Compile each target's sources in batches (unity build)" ON
                       "QX_SANITIZE" OFF)
set(QX_UNITY_BATCH 8 CACHE STRING "Sources per unit in a unity build")

function(qx_unity target)
  if(QX_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                               UNITY_BUILD_BATCH_SIZE ${QX_UNITY_BATCH})
    # A class of a source that uses a type of its anonymous namespace is flagged when the
    # source is included rather than compiled as the unit itself; that is a unity unit's
    # shape, not a fault (the builds that compile each source alone keep the warning).
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

function(qx_library)
  cmake_parse_arguments(QX "" "NAME" "SRCS;HDRS;DEPS" ${ARGN})
  if(QX_SRCS)
    add_library(${QX_NAME} STATIC ${QX_SRCS} ${QX_HDRS})
    target_include_directories(${QX_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${QX_NAME} PRIVATE ${QX_WARNINGS})
    target_link_libraries(${QX_NAME} PUBLIC ${QX_DEPS})
    qx_unity(${QX_NAME})
  else()
    add_library(${QX_NAME} INTERFACE ${QX_HDRS})
    target_include_directories(${QX_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${QX_NAME} INTERFACE ${QX_DEPS})
  endif()
endfunction()

# What every test target is compiled with. In the sanitizer build the test sources themselves
# are not optimised: the code under test, in the libraries, keeps -O1 (and every sanitizer),
# while the test bodies, expanded from GoogleTest's macros, cost about two thirds less to
# compile. The libraries' inline code instantiated in a test source is then unoptimised there.
set(QX_TEST_OPTIONS ${QX_WARNINGS})
if(QX_SANITIZE)
  list(APPEND QX_TEST_OPTIONS -O0)
endif()
# Test targets share one precompiled header of GoogleTest and the standard library's most used
# headers, made by qx_test_pch with the same options (-pthread for all, as some dependencies
# bring it and the header must see the same macros). A test target whose options no longer
# match it warns (invalid-pch) and compiles the headers as usual.
list(APPEND QX_TEST_OPTIONS -pthread -Wno-error=invalid-pch)
set(QX_TEST_PCH_HEADERS
  <gmock/gmock.h> <gtest/gtest.h>
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <functional> <map> <memory>
  <optional> <set> <span> <string> <string_view> <thread> <unordered_map> <utility> <variant>
  <vector>)

function(qx_test_pch)
  if(TARGET qx_test_pch)
    return()
  endif()
  set(src ${PROJECT_BINARY_DIR}/qx_test_pch.cpp)
  if(NOT EXISTS ${src})
    file(WRITE ${src} "// The object that makes the test targets' precompiled header.\n")
  endif()
  add_library(qx_test_pch STATIC ${src})
  target_compile_options(qx_test_pch PRIVATE ${QX_TEST_OPTIONS})
  target_link_libraries(qx_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(qx_test_pch PRIVATE ${QX_TEST_PCH_HEADERS})
endfunction()

# qx_test(NAME name SRCS ... DEPS ... [LABEL l] [TIMEOUT s] [EACH_TEST]): a GoogleTest binary
# registered with CTest as one entry, or with EACH_TEST as one entry per test it holds (named
# "name.Suite.Test", found by listing the binary when CTest starts, so a new test needs no
# registration), which `ctest -j` runs side by side. EACH_TEST suits a binary of long tests
# that share nothing (each its own directories and ports); TIMEOUT then holds for each test.
include(GoogleTest)
function(qx_test)
  cmake_parse_arguments(QX "EACH_TEST" "NAME;LABEL;TIMEOUT" "SRCS;DEPS" ${ARGN})
  qx_test_pch()
  add_executable(${QX_NAME} ${QX_SRCS})
  target_compile_options(${QX_NAME} PRIVATE ${QX_TEST_OPTIONS})
  target_link_libraries(${QX_NAME} PRIVATE ${QX_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(${QX_NAME} REUSE_FROM qx_test_pch)
  qx_unity(${QX_NAME})
  set_target_properties(${QX_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT QX_LABEL)
    file(RELATIVE_PATH QX_LABEL ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT QX_TIMEOUT)
    set(QX_TIMEOUT 600)
  endif()
  if(QX_EACH_TEST)
    gtest_discover_tests(${QX_NAME} TEST_PREFIX "${QX_NAME}." DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES LABELS "${QX_LABEL}" TIMEOUT ${QX_TIMEOUT})
    return()
  endif()
  add_test(NAME ${QX_NAME} COMMAND ${QX_NAME} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(${QX_NAME} PROPERTIES LABELS "${QX_LABEL}" TIMEOUT ${QX_TIMEOUT})
endfunction()

function(qx_binary)
  cmake_parse_arguments(QX "" "NAME" "SRCS;DEPS" ${ARGN})
  add_executable(${QX_NAME} ${QX_SRCS})
  target_compile_options(${QX_NAME} PRIVATE ${QX_WARNINGS})
  target_link_libraries(${QX_NAME} PRIVATE ${QX_DEPS})
endfunction()

# qx_bench(NAME name SRCS a_bench.cpp ... [DEPS lib ...]): a Google Benchmark binary, built only
# with -DQX_BENCH=ON, placed in <build>/bench/ where bench/run.sh finds it.
function(qx_bench)
  if(NOT QX_BENCH)
    return()
  endif()
  cmake_parse_arguments(QX "" "NAME" "SRCS;DEPS" ${ARGN})
  add_executable(${QX_NAME} ${QX_SRCS})
  target_compile_options(${QX_NAME} PRIVATE ${QX_WARNINGS})
  target_link_libraries(${QX_NAME} PRIVATE ${QX_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${QX_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# qx_corpus_test(NAME name CORPUS sub-folder COMMAND cmd args... [LABEL l] [TIMEOUT s]):
# a test over a conformance corpus under QX_TESTDATA_DIR. The corpus folder is passed to the
# command through the placeholder @CORPUS@. Without the corpus the test reports itself skipped.
function(qx_corpus_test)
  cmake_parse_arguments(QX "" "NAME;CORPUS;LABEL;TIMEOUT" "COMMAND" ${ARGN})
  if(NOT QX_TIMEOUT)
    set(QX_TIMEOUT 900)
  endif()
  set(dir ${QX_TESTDATA_DIR}/${QX_CORPUS})
  if(QX_TESTDATA_DIR AND EXISTS ${dir})
    list(TRANSFORM QX_COMMAND REPLACE "@CORPUS@" "${dir}")
    add_test(NAME ${QX_NAME} COMMAND ${QX_COMMAND})
  else()
    add_test(NAME ${QX_NAME}
      COMMAND sh -c "echo 'corpus ${QX_CORPUS} not found: skipped'; exit 77")
    set_tests_properties(${QX_NAME} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  set_tests_properties(${QX_NAME} PROPERTIES LABELS "${QX_LABEL}" TIMEOUT ${QX_TIMEOUT})
endfunction()

# qx_fuzz(NAME name SRCS a_fuzz.cpp ... [DEPS lib ...]): a libFuzzer target over the seed
# and regression corpus fuzz/corpus/<name>/.
# - With -DQX_FUZZ=ON: the target itself, placed in <build>/fuzz/ where scripts/fuzz.sh finds
#   it; every target joins the qx_fuzz_all target.
# - Otherwise: the same sources linked with fuzz/replay_main.cpp as <build>/tests/<name>_replay,
#   and the test qx_fuzz_replay_<name>, which runs every corpus input once through the target
#   (a crash, a sanitizer report or a failed check fails it). Left out when a dependency is not
#   configured (a build of some packages only).
function(qx_fuzz)
  cmake_parse_arguments(QX "" "NAME" "SRCS;DEPS" ${ARGN})
  if(NOT QX_FUZZ)
    foreach(dep IN LISTS QX_DEPS)
      if(NOT TARGET ${dep})
        return()
      endif()
    endforeach()
    set(exe ${QX_NAME}_replay)
    add_executable(${exe} ${QX_SRCS} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_compile_options(${exe} PRIVATE ${QX_WARNINGS})
    target_link_libraries(${exe} PRIVATE ${QX_DEPS})
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME qx_fuzz_replay_${QX_NAME}
      COMMAND ${exe} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${QX_NAME})
    set_tests_properties(qx_fuzz_replay_${QX_NAME} PROPERTIES LABELS fuzz TIMEOUT 120)
    return()
  endif()
  add_executable(${QX_NAME} ${QX_SRCS})
  target_compile_options(${QX_NAME} PRIVATE ${QX_WARNINGS})
  target_link_libraries(${QX_NAME} PRIVATE ${QX_DEPS})
  target_link_options(${QX_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${QX_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(NOT TARGET qx_fuzz_all)
    add_custom_target(qx_fuzz_all)
  endif()
  add_dependencies(qx_fuzz_all ${QX_NAME})
endfunction()
