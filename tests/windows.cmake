# Every tests/test_*.cpp is one GoogleTest program, linked against the test build of
# the library (tests/lusys.dll, with fault hooks) and run under Wine three times:
# as Windows NT, as Windows 95 and as Win32s. Every tests/helpers/*.cpp is a plain
# program that tests start as a second process.

set(WINE_ENV ${PROJECT_SOURCE_DIR}/tools/wine-env.sh)
set(LUSYS_PERSONALITIES nt win95 win31)

# The Wine prefix and its server are a fixture of every run: started before the
# first test, stopped after the last, whether tests pass or fail.
add_test(NAME wine.start COMMAND ${WINE_ENV} start ${PROJECT_BINARY_DIR})
add_test(NAME wine.stop COMMAND ${WINE_ENV} stop ${PROJECT_BINARY_DIR})
set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine)

file(GLOB support_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
add_library(lusys_test_support STATIC ${support_sources})
target_include_directories(lusys_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support
                           ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(lusys_test_support PUBLIC lusys_test gtest)
target_compile_definitions(lusys_test_support PUBLIC
  LUSYS_SHIPPED_DLL="${PROJECT_BINARY_DIR}/bin/lusys.dll")

file(GLOB helper_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/helpers/*.cpp)
foreach(source IN LISTS helper_sources)
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE lusys_test)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
  target_link_options(${name} PRIVATE -static)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN})
  list(APPEND LUSYS_TEST_HELPERS ${name})
  # Helpers that must run in the personality of the test that starts them (registry
  # mode, memory path) get a copy per personality, named as Wine picks the version.
  if(name MATCHES "^(fault|stress|block)_")
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}> ${TEST_BIN}/${name}-win95.exe
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}> ${TEST_BIN}/${name}-win31.exe)
  endif()
endforeach()

# Tests that share the registry or named objects across personalities take a lock.
set(LUSYS_REGISTRY_TESTS test_registry_strings test_preferences test_block_preferences
  test_block_crash test_fault_sweep test_stress test_bad_input)

file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
foreach(source IN LISTS test_sources)
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE lusys_test_support gtest_main)
  target_link_options(${name} PRIVATE -static)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TEST_BIN})
  if(LUSYS_TEST_HELPERS)
    add_dependencies(${name} ${LUSYS_TEST_HELPERS})
  endif()
  add_dependencies(${name} lusys)
  # One copy of the program per personality: Wine picks the Windows version by
  # the executable's name.
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}> ${TEST_BIN}/${name}-win95.exe
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}> ${TEST_BIN}/${name}-win31.exe)
  string(REGEX REPLACE "^test_" "" family ${name})
  foreach(personality IN LISTS LUSYS_PERSONALITIES)
    if(personality STREQUAL "nt")
      set(exe ${name}.exe)
    else()
      set(exe ${name}-${personality}.exe)
    endif()
    set(work ${TEST_WORK}/work/${family}.${personality})
    file(MAKE_DIRECTORY ${work})
    add_test(NAME ${family}.${personality}
             COMMAND ${WINE_ENV} run ${PROJECT_BINARY_DIR} ${TEST_BIN}/${exe}
             WORKING_DIRECTORY ${work})
    set_tests_properties(${family}.${personality} PROPERTIES
      FIXTURES_REQUIRED wine LABELS ${personality} TIMEOUT 600)
    if(name IN_LIST LUSYS_REGISTRY_TESTS)
      set_tests_properties(${family}.${personality} PROPERTIES RESOURCE_LOCK registry)
    endif()
  endforeach()
endforeach()

# The SDK: the installed tree proven by a consumer project built against it and run
# under Wine.
if(LUSYS_INSTALL)
  add_test(NAME sdk.consumer
           COMMAND ${PROJECT_SOURCE_DIR}/tools/consumer-test.sh ${PROJECT_BINARY_DIR} ${CMAKE_C_COMPILER})
  set_tests_properties(sdk.consumer PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600)
endif()

# test_lutool runs the client as a second process: the shipped pair in bin/ as Windows
# NT, and copies beside the tests (which Wine runs as Windows 95 and Win32s by name).
if(TARGET test_lutool)
  set(lutool_copies ${TEST_BIN}/lutool-win95.exe ${TEST_BIN}/lutool-win31.exe)
  add_custom_command(OUTPUT ${lutool_copies}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:lutool> ${TEST_BIN}/lutool-win95.exe
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:lutool> ${TEST_BIN}/lutool-win31.exe
    DEPENDS lutool)
  add_custom_target(lutool_personalities DEPENDS ${lutool_copies})
  add_dependencies(test_lutool lutool lutool_personalities)
  target_compile_definitions(test_lutool PRIVATE LUTOOL_EXE="${PROJECT_BINARY_DIR}/bin/lutool.exe")
endif()
