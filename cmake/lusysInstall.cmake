# What `cmake --install` lays out, in the folders GNUInstallDirs names (Debian's native
# packages: lib/<multiarch>/ for lib/). Natively:
#   bin/               lutool
#   include/           lusys.h
#   lib/               liblusys.so and its soname link
#   lib/cmake/lusys/   the CMake package (lusys::lusys)
#   lib/pkgconfig/     lusys.pc
#   share/doc/lusys/   the reference pages
#   share/man/man1/    lutool(1)
# On Windows each width has folders of its own, WIDTH x86 or x64, so that the 32-bit and
# the 64-bit tree install into one SDK side by side:
#   bin/WIDTH/         lusys.dll and lutool.exe
#   lib/WIDTH/         the import libraries liblusys.dll.a (MinGW) and lusys.lib (MSVC),
#                      and pkgconfig/lusys.pc
#   lib/               lusys.def, the same for both
#   lib/cmake/lusys/   the CMake package, which picks the width by the consumer's pointer
#                      size, each width's targets, and the MinGW toolchain files
#   include/, share/   as natively
# Components, the Debian packages' parts: runtime (the shared library), development
# (what building against it needs) and tool (lutool and its manual page).
include(CMakePackageConfigHelpers)

set(LUSYS_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/lusys)
set(LUSYS_PACKAGE_DIR ${PROJECT_BINARY_DIR}/generated/package)
if(WIN32)
  # LUSYS_WIDTH and LUSYS_DLLTOOL_MACHINE: cmake/lusysWindows.cmake.
  set(LUSYS_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR}/${LUSYS_WIDTH})
  set(LUSYS_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/${LUSYS_WIDTH})
  set(LUSYS_TARGETS_FILE lusysTargets-${LUSYS_WIDTH}.cmake)
else()
  set(LUSYS_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(LUSYS_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  set(LUSYS_TARGETS_FILE lusysTargets.cmake)
endif()

if(WIN32)
  # MSVC-style import library, made from the export table itself so that it names
  # exactly what the DLL exports.
  find_program(LUSYS_DLLTOOL NAMES llvm-dlltool REQUIRED)
  set(LUSYS_MSVC_IMPLIB ${PROJECT_BINARY_DIR}/lib/lusys.lib)
  add_custom_command(OUTPUT ${LUSYS_MSVC_IMPLIB}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/lib
    COMMAND ${LUSYS_DLLTOOL} -m ${LUSYS_DLLTOOL_MACHINE} -d ${PROJECT_SOURCE_DIR}/frame/lusys.def -l ${LUSYS_MSVC_IMPLIB}
    DEPENDS ${PROJECT_SOURCE_DIR}/frame/lusys.def
    COMMENT "Making the MSVC import library lusys.lib")
  add_custom_target(lusys_msvc_implib ALL DEPENDS ${LUSYS_MSVC_IMPLIB})
  set(LUSYS_MANUAL ${PROJECT_SOURCE_DIR}/docs/lutool.1)
else()
  # Manual pages are installed compressed, as Debian ships them.
  set(LUSYS_MANUAL ${PROJECT_BINARY_DIR}/generated/lutool.1.gz)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/lutool.1)
  execute_process(COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/docs/lutool.1
                  OUTPUT_FILE ${LUSYS_MANUAL} RESULT_VARIABLE gzip_status)
  if(NOT gzip_status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress docs/lutool.1: ${gzip_status}")
  endif()
endif()

# A partial build must not leave a partial install: before anything is copied, every
# file the install takes from the build must be there, or the install stops and names
# the target to build.
set(required_targets lusys lutool)
set(required_files "$<TARGET_FILE:lusys>" "$<TARGET_FILE:lutool>")
if(WIN32)
  list(APPEND required_targets lusys lusys_msvc_implib)
  list(APPEND required_files "$<TARGET_LINKER_FILE:lusys>" ${LUSYS_MSVC_IMPLIB})
endif()
set(check "")
foreach(target file IN ZIP_LISTS required_targets required_files)
  string(APPEND check "if(NOT EXISTS \"${file}\")\n"
    "  message(FATAL_ERROR \"lusys: ${file} is not built: build the target ${target} first "
    "(cmake --build ${PROJECT_BINARY_DIR} --target ${target}), or the whole tree "
    "(cmake --build ${PROJECT_BINARY_DIR}), then install again; nothing was installed.\")\n"
    "endif()\n")
endforeach()
install(CODE "${check}" ALL_COMPONENTS)

target_include_directories(lusys INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS lusys EXPORT lusysTargets
  RUNTIME DESTINATION ${LUSYS_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${LUSYS_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${LUSYS_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/include/lusys.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
if(WIN32)
  install(FILES ${LUSYS_MSVC_IMPLIB} DESTINATION ${LUSYS_INSTALL_LIBDIR} COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/frame/lusys.def DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw.cmake ${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake
                ${PROJECT_SOURCE_DIR}/cmake/mingw-x86_64.cmake
          DESTINATION ${LUSYS_CMAKE_INSTALL_DIR} COMPONENT development)
endif()

install(TARGETS lutool RUNTIME DESTINATION ${LUSYS_INSTALL_BINDIR} COMPONENT tool)
if(NOT WIN32)
  # lutool finds the library through its run path when the library lies outside the
  # system's own folders.
  list(FIND CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES ${CMAKE_INSTALL_FULL_LIBDIR} system_libdir)
  if(system_libdir EQUAL -1)
    file(RELATIVE_PATH lib_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(lutool PROPERTIES INSTALL_RPATH "$ORIGIN/${lib_from_bin}")
  endif()
endif()
install(FILES ${LUSYS_MANUAL} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
file(GLOB reference_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${reference_pages} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)

# The CMake package: the exported target, the configuration that loads it, and its
# version (any 1.x). Natively the pointer size must match; a Windows SDK may hold both
# widths, so there the configuration picks the consumer's and turns it away, naming what
# the SDK holds, when that width is not installed.
install(EXPORT lusysTargets NAMESPACE lusys:: DESTINATION ${LUSYS_CMAKE_INSTALL_DIR}
        FILE ${LUSYS_TARGETS_FILE} COMPONENT development)
set(LUSYS_LIB_ROOT ${CMAKE_INSTALL_LIBDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/lusysConfig.cmake.in
  ${LUSYS_PACKAGE_DIR}/lusysConfig.cmake
  INSTALL_DESTINATION ${LUSYS_CMAKE_INSTALL_DIR}
  PATH_VARS LUSYS_LIB_ROOT)
if(WIN32)
  set(lusys_version_width ARCH_INDEPENDENT)
else()
  set(lusys_version_width "")
endif()
write_basic_package_version_file(${LUSYS_PACKAGE_DIR}/lusysConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ${lusys_version_width})
install(FILES ${LUSYS_PACKAGE_DIR}/lusysConfig.cmake ${LUSYS_PACKAGE_DIR}/lusysConfigVersion.cmake
        DESTINATION ${LUSYS_CMAKE_INSTALL_DIR} COMPONENT development)

# pkg-config: relocatable, the prefix found from where the .pc file lies.
set(LUSYS_PC_DIR ${LUSYS_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(LUSYS_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  cmake_path(ABSOLUTE_PATH LUSYS_INSTALL_LIBDIR BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX}
             OUTPUT_VARIABLE LUSYS_PC_LIBDIR)
  set(LUSYS_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
  file(RELATIVE_PATH prefix_from_pc /${LUSYS_PC_DIR} /)
  string(REGEX REPLACE "/$" "" prefix_from_pc "${prefix_from_pc}")
  set(LUSYS_PC_PREFIX "\${pcfiledir}/${prefix_from_pc}")
  set(LUSYS_PC_LIBDIR "\${prefix}/${LUSYS_INSTALL_LIBDIR}")
  set(LUSYS_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
if(WIN32 AND LUSYS_WIDTH STREQUAL "x64")
  set(LUSYS_PC_DESCRIPTION "System-interface library for 64-bit Windows")
elseif(WIN32)
  set(LUSYS_PC_DESCRIPTION "System-interface library for 32-bit Windows")
else()
  set(LUSYS_PC_DESCRIPTION "System-interface library")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/lusys.pc.in ${LUSYS_PACKAGE_DIR}/lusys.pc @ONLY)
install(FILES ${LUSYS_PACKAGE_DIR}/lusys.pc DESTINATION ${LUSYS_PC_DIR} COMPONENT development)
