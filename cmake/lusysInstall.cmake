# The SDK: what `cmake --install` lays out and `cpack` zips.
#   bin/      lusys.dll, lutool.exe
#   include/  lusys.h
#   lib/      liblusys.dll.a (MinGW), lusys.lib (MSVC), lusys.def,
#             cmake/lusys/ (package lusys::lusys), pkgconfig/lusys.pc
include(CMakePackageConfigHelpers)

# MSVC-style import library, made from the export table itself so that it names
# exactly what the DLL exports.
find_program(LUSYS_DLLTOOL NAMES llvm-dlltool REQUIRED)
set(LUSYS_MSVC_IMPLIB ${CMAKE_BINARY_DIR}/lib/lusys.lib)
add_custom_command(OUTPUT ${LUSYS_MSVC_IMPLIB}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
  COMMAND ${LUSYS_DLLTOOL} -m i386 -d ${CMAKE_SOURCE_DIR}/frame/lusys.def -l ${LUSYS_MSVC_IMPLIB}
  DEPENDS ${CMAKE_SOURCE_DIR}/frame/lusys.def
  COMMENT "Making the MSVC import library lusys.lib")
add_custom_target(lusys_msvc_implib ALL DEPENDS ${LUSYS_MSVC_IMPLIB})

install(TARGETS lusys lutool RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(FILES include/lusys.h DESTINATION include)
install(FILES ${LUSYS_MSVC_IMPLIB} frame/lusys.def DESTINATION lib)

set(LUSYS_PACKAGE_DIR ${CMAKE_BINARY_DIR}/generated/package)
configure_package_config_file(cmake/lusysConfig.cmake.in ${LUSYS_PACKAGE_DIR}/lusysConfig.cmake
  INSTALL_DESTINATION lib/cmake/lusys)
# The DLL is 32-bit: the version file also turns away a 64-bit consumer.
write_basic_package_version_file(${LUSYS_PACKAGE_DIR}/lusysConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${LUSYS_PACKAGE_DIR}/lusysConfig.cmake ${LUSYS_PACKAGE_DIR}/lusysConfigVersion.cmake
  DESTINATION lib/cmake/lusys)

set(LUSYS_PC_DESCRIPTION "System-interface library for 32-bit Windows")
configure_file(cmake/lusys.pc.in ${LUSYS_PACKAGE_DIR}/lusys.pc @ONLY)
install(FILES ${LUSYS_PACKAGE_DIR}/lusys.pc DESTINATION lib/pkgconfig)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME lusys)
set(CPACK_PACKAGE_VENDOR lusys)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lusys system-interface library for 32-bit Windows")
set(CPACK_SYSTEM_NAME win32)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
