# Native runs: every tests/test_*.cpp is one GoogleTest program, linked against the
# test build of the library (tests/liblusys.so, with fault hooks), run three times:
# native (platform code 7), presented as Windows 95 and presented as Win32s, by the
# platform layer's LUSYS_PERSONALITY setting. Each run has its own working directory,
# registry databases and Windows directory (in tests/settings/RUN) and semaphore
# table, so runs never meet and never touch the user's own files. tests/posix/test_*.cpp test the platform layer
# on its own.
#
# The LUSYS_TEST_LAUNCHER environment variable of a ctest run is put before every test
# program (tools/native-run.sh), e.g. valgrind.

set(LUSYS_TEST_TIMEOUT 600 CACHE STRING "Time-out of one native test program, seconds")

set(LUSYS_PERSONALITIES native win95 win31)
string(MD5 build_tag "${PROJECT_BINARY_DIR}")
string(SUBSTRING ${build_tag} 0 8 build_tag)

# The semaphore tables of this build's runs live in shared memory until removed: the
# last step of every run takes them away.
add_test(NAME native.cleanup COMMAND sh -c "rm -f /dev/shm/lusys-${build_tag}-*")
set_tests_properties(native.cleanup PROPERTIES FIXTURES_CLEANUP native_tables)

# lusys_native_test(NAME PERSONALITY WORK COMMAND...): a test run with the platform
# layer's settings pointing into directories of its own.
function(lusys_native_test name personality work)
  file(MAKE_DIRECTORY ${work})
  # The registry databases and the Windows directory stand beside the working
  # directory, so that what a test finds in its working directory is its own. Both
  # start empty on every run.
  set(settings ${TEST_WORK}/settings/${name})
  file(MAKE_DIRECTORY ${settings})
  add_test(NAME ${name}
           COMMAND ${PROJECT_SOURCE_DIR}/tools/native-run.sh --fresh ${settings} --fresh ${work} ${ARGN}
           WORKING_DIRECTORY ${work})
  if(personality STREQUAL "native")
    set(shown "")
  else()
    set(shown ${personality})
  endif()
  string(MAKE_C_IDENTIFIER "${name}" table)
  set_tests_properties(${name} PROPERTIES
    LABELS "native;${personality}" TIMEOUT ${LUSYS_TEST_TIMEOUT} FIXTURES_REQUIRED native_tables
    ENVIRONMENT "LUSYS_PERSONALITY=${shown};LUSYS_USER_REGISTRY=${settings}/registry/user.db;LUSYS_MACHINE_REGISTRY=${settings}/registry/machine.db;LUSYS_WINDOWS_DIR=${settings}/windows;LUSYS_SEMAPHORES=/lusys-${build_tag}-${table}")
endfunction()

# The tests' helpers and their Windows calls, made over the platform layer that the test
# build of the library exports: one layer in each test program.
file(GLOB support_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
add_library(lusys_test_support STATIC ${support_sources})
target_include_directories(lusys_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support
                           ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(lusys_test_support PUBLIC lusys_test lusys_winapi_calls gtest)
target_compile_definitions(lusys_test_support PUBLIC
  LUSYS_SHIPPED_DLL="${PROJECT_BINARY_DIR}/bin/liblusys.so")

file(GLOB helper_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/helpers/*.cpp)
foreach(source IN LISTS helper_sources)
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE lusys_test_support)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN})
  list(APPEND LUSYS_TEST_HELPERS ${name})
endforeach()

file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
foreach(source IN LISTS test_sources)
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE lusys_test_support gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN})
  if(LUSYS_TEST_HELPERS)
    add_dependencies(${name} ${LUSYS_TEST_HELPERS})
  endif()
  add_dependencies(${name} lusys)
  string(REGEX REPLACE "^test_" "" family ${name})
  foreach(personality IN LISTS LUSYS_PERSONALITIES)
    lusys_native_test(${family}.${personality} ${personality}
                      ${TEST_WORK}/work/${family}.${personality} ${TEST_BIN}/${name})
  endforeach()
endforeach()

# The platform layer's own tests.
file(GLOB posix_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/posix/test_*.cpp)
foreach(source IN LISTS posix_sources)
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE lusys_os gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN}/posix)
  string(REGEX REPLACE "^test_posix_" "" area ${name})
  lusys_native_test(posix.${area} native ${TEST_WORK}/work/posix.${area} ${TEST_BIN}/posix/${name})
endforeach()

# A C program that uses the library through its header, linked against the shipped
# liblusys.so and run; and the same program built against the installed SDK (a build
# with install rules, as lusys's own is).
add_executable(sdk_consumer ${CMAKE_CURRENT_SOURCE_DIR}/consumer/main.c)
target_link_libraries(sdk_consumer PRIVATE lusys)
set_target_properties(sdk_consumer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN})
lusys_native_test(sdk.consumer native ${TEST_WORK}/work/sdk.consumer ${TEST_BIN}/sdk_consumer)
if(LUSYS_INSTALL AND NOT LUSYS_SANITIZE)
  lusys_native_test(sdk.install native ${TEST_WORK}/work/sdk.install
                    ${PROJECT_SOURCE_DIR}/tools/native-consumer-test.sh ${PROJECT_BINARY_DIR} ${CMAKE_C_COMPILER})
endif()

if(TARGET test_lutool)
  add_dependencies(test_lutool lutool)
  target_compile_definitions(test_lutool PRIVATE LUTOOL_EXE="${PROJECT_BINARY_DIR}/bin/lutool")
endif()
