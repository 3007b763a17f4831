# Resources of native modules. A module's resource script, the same .rc file the
# Windows build compiles, is turned at build time by tools/resgen/resgen.cpp into data of the
# module's "lusys_resources" section (layout: os/posix/resource_layout.h), which the
# platform layer reads back for the version and string queries.
#
# lusys_embed_resources(TARGET [SCRIPT])
#   SCRIPT  the module's resource script (relative to the calling directory). Without
#           it, the library's own: frame/version.rc.in configured with the project's
#           version, as the Windows build configures it, so the two never drift.

if(NOT TARGET lusys_resgen)
  add_executable(lusys_resgen ${CMAKE_CURRENT_LIST_DIR}/../tools/resgen/resgen.cpp)
  target_include_directories(lusys_resgen PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  # A build tool, run on the build machine: none of the sanitizer or fuzzer options
  # the modules may be built with.
  set_target_properties(lusys_resgen PROPERTIES COMPILE_OPTIONS "" LINK_OPTIONS ""
                        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/generated)
  target_compile_options(lusys_resgen PRIVATE -Wall -Wextra)
endif()

function(lusys_embed_resources target)
  if(ARGC GREATER 1)
    set(script ${ARGV1})
    if(NOT IS_ABSOLUTE ${script})
      set(script ${CMAKE_CURRENT_SOURCE_DIR}/${script})
    endif()
  else()
    set(script ${PROJECT_BINARY_DIR}/generated/version.rc)
    configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../frame/version.rc.in ${script} @ONLY)
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.c)
  add_custom_command(OUTPUT ${output}
                     COMMAND lusys_resgen ${script} ${output}
                     DEPENDS lusys_resgen ${script}
                     COMMENT "Embedding the resources of ${target}"
                     VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
