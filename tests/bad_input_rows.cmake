# test_bad_input checks that every export of the library has a bad-input row in its
# family's test program. The rows name their entry point as ENTRY_POINT(name): the
# build gathers those names from the family programs' sources into a list that
# test_bad_input includes (bad_input_rows.inc).
if(NOT TARGET test_bad_input)
  return()
endif()
file(GLOB family_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
list(REMOVE_ITEM family_sources ${CMAKE_CURRENT_SOURCE_DIR}/test_bad_input.cpp)
set(rows_directory ${CMAKE_CURRENT_BINARY_DIR}/bad_input)
set(rows_list ${rows_directory}/bad_input_rows.inc)
add_custom_command(OUTPUT ${rows_list}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${rows_list} "-DSOURCES=${family_sources}"
          -P ${CMAKE_CURRENT_SOURCE_DIR}/bad_input_rows_list.cmake
  DEPENDS ${family_sources} ${CMAKE_CURRENT_SOURCE_DIR}/bad_input_rows_list.cmake
  COMMENT "Listing the entry points of the bad-input rows"
  VERBATIM)
target_sources(test_bad_input PRIVATE ${rows_list})
target_include_directories(test_bad_input PRIVATE ${rows_directory})
