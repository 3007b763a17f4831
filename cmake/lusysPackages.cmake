# Packages of the installed tree, made by cpack:
#   Windows  one ZIP of the whole SDK (lusys-VERSION-win32.zip)
#   Linux    Debian packages, one per install component:
#              liblusys1     the shared library (liblusys.so.1 and the file it names)
#              liblusys-dev  header, liblusys.so, CMake package, pkg-config file,
#                            reference pages; depends on liblusys1 of the same version
#              lutool        the command-line client and its manual page
#            The library's and lutool's other dependencies come from dpkg-shlibdeps.
#            Build them from a tree configured with -DCMAKE_INSTALL_PREFIX=/usr.
set(CPACK_PACKAGE_NAME lusys)
set(CPACK_PACKAGE_VENDOR Morva)
set(CPACK_PACKAGE_CONTACT "lusys maintainers <maintainers@users.noreply.c-seed-d5310ba8.example>")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "lusys system-interface library for Windows")
  set(CPACK_SYSTEM_NAME windows-${LUSYS_WIDTH})
  # The 32-bit tree's ZIP takes in the 64-bit tree at BUILD/win64 as well, when that is
  # built, so that one ZIP holds both widths (read by cpack, when it runs).
  if(LUSYS_WIDTH STREQUAL "x86")
    set(LUSYS_WIDE_TREE ${PROJECT_BINARY_DIR}/win64)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/lusysZipWidths.cmake.in
                   ${PROJECT_BINARY_DIR}/generated/lusysZipWidths.cmake @ONLY)
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/generated/lusysZipWidths.cmake)
  endif()
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tool)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# lutool's own liblusys.so.1 is the built one; its package comes from the component's
# dependency below.
get_target_property(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS lusys LIBRARY_OUTPUT_DIRECTORY)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)

set(lusys_about "lusys gives a product's modules one C interface to the operating system:
memory buffers and a pooled allocator, lock records, semaphore sets, thread
memory, files with sharing modes, directory search, mapped files, buffered I/O,
streams, CRC-32, number text, INI-style preferences kept in a registry store,
block preferences, system queries and rectangles.")

set(lusys_runtime liblusys${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${lusys_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Its shlibs file lets packages built against it depend on any 1.x from this one on;
# the trigger runs ldconfig when it is installed or removed.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
# Control files as dpkg wants them (0644), whatever the checkout's umask made them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "system-interface library - shared library\n${lusys_about}\n.\nThis package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME liblusys-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "system-interface library - development files\n${lusys_about}\n.\nThis package holds the header, the CMake and pkg-config packages and the\nreference pages.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME lutool)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "command-line client of the lusys library\n${lusys_about}\n.\nlutool shows system facts and the export table, and works files,\npreferences, block preferences, registry strings and semaphore sets through\nthe library.")

# Every package carries its copyright notice and changelog in its own documentation
# folder: installed for the packages only, not by a plain `cmake --install`.
set(debian_dir ${PROJECT_BINARY_DIR}/generated/debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${debian_dir}/changelog @ONLY)
# The copyright file is the project's LICENSE, in the machine-readable form Debian reads.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE lusys_license)
string(REGEX REPLACE "^MIT License\n+" "" lusys_license "${lusys_license}")
string(STRIP "${lusys_license}" lusys_license)
string(REGEX REPLACE "\n\n" "\n.\n" lusys_license_text "${lusys_license}")
string(REGEX REPLACE "\n" "\n " lusys_license_text "${lusys_license_text}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${debian_dir}/copyright @ONLY)
execute_process(COMMAND gzip -9n -c ${debian_dir}/changelog
                OUTPUT_FILE ${debian_dir}/changelog.Debian.gz RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the Debian changelog: ${gzip_status}")
endif()
set(packages ${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} ${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME}
             ${CPACK_DEBIAN_TOOL_PACKAGE_NAME})
foreach(component package IN ZIP_LISTS CPACK_COMPONENTS_ALL packages)
  install(FILES ${debian_dir}/copyright ${debian_dir}/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
