# The native build (Linux x86-64): liblusys.so over the POSIX platform layer in
# os/posix/, exporting exactly the names of the export table, and (with the tests) the
# test build tests/liblusys.so with the fault hooks and their controls, which exports
# the platform layer's plain functions too.
#
# Options:
#   LUSYS_SANITIZE   "address,undefined" or "thread": every target built with it.
#   LUSYS_FUZZ       ON: the libFuzzer targets of tests/fuzz (clang).

set(LUSYS_SANITIZE "" CACHE STRING "Sanitizers for every native target (address,undefined | thread)")
if(LUSYS_SANITIZE)
  # -O1 with line tables (-g1), as the sanitizers' guides suggest: reports keep their
  # files and lines, and the tree builds in half the time that -O2 -g takes.
  add_compile_options(-fsanitize=${LUSYS_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all -O1 -g1)
  add_link_options(-fsanitize=${LUSYS_SANITIZE})
endif()

find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)

file(GLOB LUSYS_POSIX_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/os/posix/*.cpp)
set(LUSYS_POSIX_LIBS SQLite::SQLite3 Threads::Threads ${CMAKE_DL_LIBS} rt)

# The platform layer alone, without fault hooks: what the layer's own tests link, and
# lutool beside the shipped library (which keeps its copy to itself).
add_library(lusys_os STATIC ${LUSYS_POSIX_SOURCES} ${PROJECT_SOURCE_DIR}/os/posix/platform.h)
set_target_properties(lusys_os PROPERTIES LINKER_LANGUAGE CXX)
set_target_properties(lusys_os PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(lusys_os PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(lusys_os PUBLIC ${LUSYS_POSIX_LIBS})

# The Windows calls that the tests and lutool make themselves, on POSIX (their
# <windows.h> is tests/support/posix/windows.h), over the platform layer's plain
# functions (os::posix). A test program takes those from the test build of the library,
# which exports them, so that the program and the library share one layer: one
# registry, one table of handles, one last-error code (tests/native.cmake). lutool,
# beside the shipped library, links lusys_winapi: the same calls over a copy of the
# layer of its own.
file(GLOB LUSYS_WINAPI_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/posix/*.cpp)
add_library(lusys_winapi_calls OBJECT ${LUSYS_WINAPI_SOURCES})
target_include_directories(lusys_winapi_calls PUBLIC ${PROJECT_SOURCE_DIR}/tests/support/posix
                           ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
add_library(lusys_winapi STATIC)
target_link_libraries(lusys_winapi PUBLIC lusys_winapi_calls lusys_os)

# Linker version scripts made from the export tables, so that the names exported are
# exactly the names the Windows DLL exports (and, in the test build, its controls).
include(${PROJECT_SOURCE_DIR}/cmake/lusysExports.cmake)
function(lusys_version_script output)
  set(names "")
  foreach(name IN LISTS ARGN)
    string(APPEND names "    ${name};\n")
  endforeach()
  file(WRITE ${output} "{\n  global:\n${names}${LUSYS_MAP_EXTRA}  local:\n    *;\n};\n")
endfunction()

set(LUSYS_MAP ${PROJECT_BINARY_DIR}/generated/lusys.map)
set(LUSYS_TEST_MAP ${PROJECT_BINARY_DIR}/generated/lusys-test.map)
lusys_version_script(${LUSYS_MAP} ${LUSYS_EXPORT_NAMES})
# The test build also exports the platform layer's plain functions, which the test
# programs' Windows calls are made over (see lusys_winapi_calls).
lusys_read_def(${PROJECT_SOURCE_DIR}/os/fault.def fault_names fault_ordinals)
set(LUSYS_MAP_EXTRA "    extern \"C++\" {\n      os::posix::*;\n    };\n")
lusys_version_script(${LUSYS_TEST_MAP} ${LUSYS_EXPORT_NAMES} ${fault_names})
unset(LUSYS_MAP_EXTRA)

include(${PROJECT_SOURCE_DIR}/cmake/lusysResources.cmake)

# lusys_library(TARGET DIRECTORY MAP [FAULTS])
function(lusys_library target directory map)
  set(sources ${LUSYS_SOURCES} ${LUSYS_POSIX_SOURCES})
  if(ARGN STREQUAL "FAULTS")
    list(APPEND sources ${PROJECT_SOURCE_DIR}/os/fault.cpp)
  endif()
  add_library(${target} SHARED ${sources})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                             PRIVATE ${PROJECT_SOURCE_DIR})
  if(ARGN STREQUAL "FAULTS")
    target_compile_definitions(${target} PRIVATE LUSYS_FAULTS)
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME lusys
    LIBRARY_OUTPUT_DIRECTORY ${directory}
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${map})
  target_link_options(${target} PRIVATE -Wl,--version-script=${map} -Wl,--no-undefined)
  target_link_libraries(${target} PRIVATE ${LUSYS_POSIX_LIBS})
  lusys_embed_resources(${target})
endfunction()

lusys_library(lusys ${PROJECT_BINARY_DIR}/bin ${LUSYS_MAP})
if(LUSYS_TESTS)
  lusys_library(lusys_test ${PROJECT_BINARY_DIR}/tests ${LUSYS_TEST_MAP} FAULTS)
endif()
