# Which find_package(lusys VERSION) requests an installed lusysConfigVersion.cmake
# answers: any version of its major one and no other, natively only from a consumer with
# the package's pointer size (8), on Windows from either (the package's configuration
# picks the width; POINTER_SIZE any).
#   cmake -DVERSION_FILE=FILE -DPOINTER_SIZE=8|any -P tools/package-version-check.cmake
cmake_minimum_required(VERSION 3.21)
if(NOT EXISTS "${VERSION_FILE}" OR NOT POINTER_SIZE MATCHES "^(4|8|any)$")
  message(FATAL_ERROR "usage: cmake -DVERSION_FILE=FILE -DPOINTER_SIZE=4|8|any -P ${CMAKE_SCRIPT_MODE_FILE}")
endif()

# The answer to one request: compatible, incompatible or unsuitable (the pointer size).
function(answer request pointer_size result_var)
  set(CMAKE_SIZEOF_VOID_P ${pointer_size})
  set(PACKAGE_FIND_VERSION ${request})
  string(REPLACE "." ";" parts ${request})
  list(LENGTH parts count)
  list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
  set(PACKAGE_FIND_VERSION_MINOR 0)
  if(count GREATER 1)
    list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
  endif()
  include(${VERSION_FILE})
  if(PACKAGE_VERSION_UNSUITABLE)
    set(${result_var} unsuitable PARENT_SCOPE)
  elseif(PACKAGE_VERSION_COMPATIBLE)
    set(${result_var} compatible PARENT_SCOPE)
  else()
    set(${result_var} incompatible PARENT_SCOPE)
  endif()
endfunction()

include(${VERSION_FILE})
string(REGEX MATCH "^[0-9]+" major "${PACKAGE_VERSION}")
math(EXPR next "${major} + 1")
math(EXPR previous "${major} - 1")
set(other_answer unsuitable)
if(POINTER_SIZE STREQUAL "any")
  set(POINTER_SIZE 4)
  set(other_answer compatible)
endif()
if(POINTER_SIZE EQUAL 8)
  set(other_size 4)
else()
  set(other_size 8)
endif()

# Rows: the version asked for, the consumer's pointer size, the answer expected.
set(requests    ${major}.0   ${PACKAGE_VERSION} ${next}.0        ${previous}.0    ${major}.0)
set(sizes       ${POINTER_SIZE} ${POINTER_SIZE} ${POINTER_SIZE}   ${POINTER_SIZE}  ${other_size})
set(expecteds   compatible   compatible         incompatible     incompatible     ${other_answer})
foreach(request size expected IN ZIP_LISTS requests sizes expecteds)
  answer(${request} ${size} got)
  if(NOT got STREQUAL expected)
    message(SEND_ERROR "find_package(lusys ${request}) from a consumer with ${size}-byte "
                       "pointers: ${got}, expected ${expected}")
  endif()
endforeach()
