# Build helpers shared by every subsystem folder.

set(VK_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

if(VK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Line tables are all the sanitizers' reports need; full debug info made
  # the several hundred test executables too large for a build machine's disk.
  add_compile_options(-gline-tables-only -gz)
  add_link_options(-gz -Wl,-z,pack-relative-relocs)
endif()

if(VK_TSAN)
  if(VK_SANITIZE OR VK_FUZZ)
    message(FATAL_ERROR "VK_TSAN builds without VK_SANITIZE and VK_FUZZ")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -gline-tables-only)
  add_link_options(-fsanitize=thread)
  # Every test (and the programs it starts) stops at the first report.
  set(VK_TSAN_OPTIONS "halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp")
endif()

if(VK_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
set(VK_FUZZ_SECONDS 15 CACHE STRING "Seconds each fuzz target runs in the test suite")

# vk_library(NAME SOURCES...): a subsystem's static library, engine flags.
function(vk_library name)
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PRIVATE ${VK_WARNINGS} -fno-exceptions)
endfunction()

# vk_test_support(NAME LIBS...): the shared helpers (headers) of the calling
# folder's test/ directory as an INTERFACE target. Tests, fuzz targets and
# benchmarks of any folder reach them by linking NAME, never by include paths
# of their own.
function(vk_test_support name)
  if(NOT VK_TESTS AND NOT VK_BENCHMARKS AND NOT VK_FUZZ)
    return()
  endif()
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/test)
  target_link_libraries(${name} INTERFACE ${ARGN})
endfunction()

# vk_tests(LABEL LIBS... [LIBRARIES libs...] [INCLUDES dirs...]
#          [DEFINITIONS defs...] [DEPENDS targets...] [TSAN stems...]):
# one test executable per test_*.cpp in the calling folder's test/
# directory, registered with CTest under LABEL. Each links LIBS, LIBRARIES,
# the foundation test support and GoogleTest, gets the include folders and
# compile definitions, and builds after the DEPENDS targets (fixtures).
# The tests named in TSAN (file stems such as test_jobs) exercise threads:
# they also carry the label tsan and are what the target tsan_tests builds.
function(vk_tests label)
  if(NOT VK_TESTS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES;INCLUDES;DEFINITIONS;DEPENDS;TSAN")
  foreach(stem ${arg_TSAN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/test/${stem}.cpp)
      message(FATAL_ERROR "vk_tests TSAN: no test/${stem}.cpp")
    endif()
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/test_*.cpp)
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${label}_${stem})
    add_executable(${exe} ${src})
    target_compile_options(${exe} PRIVATE ${VK_WARNINGS})
    target_link_libraries(${exe} PRIVATE ${arg_UNPARSED_ARGUMENTS} ${arg_LIBRARIES} dlib_test_support
      GTest::gtest GTest::gtest_main GTest::gmock)
    if(arg_INCLUDES)
      target_include_directories(${exe} PRIVATE ${arg_INCLUDES})
    endif()
    if(arg_DEFINITIONS)
      target_compile_definitions(${exe} PRIVATE ${arg_DEFINITIONS})
    endif()
    if(arg_DEPENDS)
      add_dependencies(${exe} ${arg_DEPENDS})
    endif()
    add_test(NAME ${exe} COMMAND ${exe})
    set(labels ${label})
    if(stem IN_LIST arg_TSAN)
      list(APPEND labels tsan)
      add_dependencies(tsan_tests ${exe})
    endif()
    set(environment "VK_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/test/data")
    if(VK_TSAN)
      list(APPEND environment "TSAN_OPTIONS=${VK_TSAN_OPTIONS}")
    endif()
    set_tests_properties(${exe} PROPERTIES LABELS "${labels}" TIMEOUT 600 ENVIRONMENT "${environment}")
  endforeach()
endfunction()

# vk_fuzzer(NAME SOURCE CORPUS [OWN_MAIN] LIBS...): a libFuzzer target and a
# bounded CTest run of it over its seed corpus. It links LIBS and the
# foundation test support (temporary paths, data files, log capture), which
# the shared fuzz headers use. With OWN_MAIN the target
# defines main and starts libFuzzer's driver itself (LLVMFuzzerRunDriver),
# for runs that need a host around them such as a GL context.
function(vk_fuzzer name source corpus)
  if(NOT VK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 3 arg "OWN_MAIN" "" "")
  add_executable(${name} ${source})
  if(arg_OWN_MAIN)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.fuzzer_no_main-${CMAKE_SYSTEM_PROCESSOR}.a
      OUTPUT_VARIABLE driver OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_link_libraries(${name} PRIVATE ${driver})
  else()
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()
  target_link_libraries(${name} PRIVATE ${arg_UNPARSED_ARGUMENTS} dlib_test_support)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/engine/dlib/fuzz ${PROJECT_SOURCE_DIR}/engine/resource/fuzz)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name} COMMAND ${name} -max_total_time=${VK_FUZZ_SECONDS} -rss_limit_mb=4096 ${work} ${corpus})
  # -max_total_time bounds the fuzzing; libFuzzer replays the corpus first
  # and ends only after the input it is running, which under sanitizers on
  # a busy 2-core machine takes seconds each: the time-out leaves room.
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  if(arg_OWN_MAIN)
    # The software renderer draws on the calling thread: no rasteriser
    # threads for the per-input leak checks to stop (stopping them now and
    # then crashed the leak checker's tracer).
    set_tests_properties(${name} PROPERTIES ENVIRONMENT LP_NUM_THREADS=0)
  endif()
endfunction()
