# The Windows build: lusys.dll with its export table and version resource, and (with
# the tests) the test build tests/lusys.dll with the fault hooks.
configure_file(${PROJECT_SOURCE_DIR}/frame/version.rc.in ${PROJECT_BINARY_DIR}/generated/version.rc @ONLY)
include(${PROJECT_SOURCE_DIR}/cmake/lusysExports.cmake)

# The test build adds the fault hooks of the platform seam and their control
# entry points after the library's own exports.
file(READ ${PROJECT_SOURCE_DIR}/frame/lusys.def LUSYS_DEF)
file(READ ${PROJECT_SOURCE_DIR}/os/fault.def LUSYS_FAULT_DEF)
file(WRITE ${PROJECT_BINARY_DIR}/generated/lusys-test.def "${LUSYS_DEF}${LUSYS_FAULT_DEF}")

# lusys_library(TARGET DIRECTORY DEF [FAULTS])
function(lusys_library target directory def)
  set(sources ${LUSYS_SOURCES} ${PROJECT_BINARY_DIR}/generated/version.rc)
  if(ARGN STREQUAL "FAULTS")
    list(APPEND sources ${PROJECT_SOURCE_DIR}/os/fault.cpp)
  endif()
  add_library(${target} SHARED ${sources} ${def})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                             PRIVATE ${PROJECT_SOURCE_DIR})
  if(ARGN STREQUAL "FAULTS")
    target_compile_definitions(${target} PRIVATE LUSYS_FAULTS)
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME lusys PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${directory}
    ARCHIVE_OUTPUT_DIRECTORY ${directory})
  # C++ and GCC run-times inside the DLL: it imports system DLLs only.
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  target_link_libraries(${target} PRIVATE version advapi32 user32)
endfunction()

lusys_library(lusys ${PROJECT_BINARY_DIR}/bin ${PROJECT_SOURCE_DIR}/frame/lusys.def)
if(LUSYS_TESTS)
  lusys_library(lusys_test ${PROJECT_BINARY_DIR}/tests ${PROJECT_BINARY_DIR}/generated/lusys-test.def FAULTS)
endif()


# The tree's width, decided once: its install folders (x86, x64), the machine of its
# MSVC import library, and which Wine runs its programs (tools/wine-env.sh reads the
# wine-arch file: a 64-bit tree gets a 64-bit prefix of its own).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(LUSYS_WIDTH x64)
  set(LUSYS_DLLTOOL_MACHINE i386:x86-64)
  set(lusys_wine_arch win64)
else()
  set(LUSYS_WIDTH x86)
  set(LUSYS_DLLTOOL_MACHINE i386)
  set(lusys_wine_arch win32)
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/wine-arch CONTENT "${lusys_wine_arch}\n")
