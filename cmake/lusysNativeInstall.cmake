# The native SDK: what `cmake --install` lays out.
#   bin/      lutool
#   include/  lusys.h
#   lib/      liblusys.so (with its soname link), cmake/lusys/ (package lusys::lusys),
#             pkgconfig/lusys.pc
include(CMakePackageConfigHelpers)

install(TARGETS lusys lutool LIBRARY DESTINATION lib RUNTIME DESTINATION bin)
set_target_properties(lutool PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
install(FILES include/lusys.h DESTINATION include)

set(LUSYS_PACKAGE_DIR ${CMAKE_BINARY_DIR}/generated/package)
configure_package_config_file(cmake/lusysNativeConfig.cmake.in ${LUSYS_PACKAGE_DIR}/lusysConfig.cmake
  INSTALL_DESTINATION lib/cmake/lusys)
write_basic_package_version_file(${LUSYS_PACKAGE_DIR}/lusysConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${LUSYS_PACKAGE_DIR}/lusysConfig.cmake ${LUSYS_PACKAGE_DIR}/lusysConfigVersion.cmake
  DESTINATION lib/cmake/lusys)

set(LUSYS_PC_DESCRIPTION "System-interface library")
configure_file(cmake/lusys.pc.in ${LUSYS_PACKAGE_DIR}/lusys.pc @ONLY)
install(FILES ${LUSYS_PACKAGE_DIR}/lusys.pc DESTINATION lib/pkgconfig)
