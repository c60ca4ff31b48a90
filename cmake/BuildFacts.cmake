# Writes the build's facts into a header at every build (cmake -P):
#   -DSOURCE_DIR=<repository> -DOUTPUT=<header> -DPRODUCT_NAME=... -DVERSION=... -DBUILD_KIND=... -DWEBSITE=...
# The commit is the short revision of the checkout ("unknown" outside one), marked modified while tracked files
# differ from it; the build number is the count of commits up to it, or TAVU_BUILD_NUMBER from the environment
# when set. The header is rewritten, with the time of this build, only when one of these facts changed, so an
# unchanged tree rebuilds nothing.

function(git_output out)
  execute_process(COMMAND git ${ARGN} WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE _text
                  RESULT_VARIABLE _result ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(_result EQUAL 0)
    set(${out} "${_text}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

git_output(_commit rev-parse --short=10 HEAD)
set(_modified 0)
set(_number "")
if(_commit STREQUAL "")
  set(_commit "unknown")
else()
  git_output(_changes status --porcelain --untracked-files=no)
  if(NOT _changes STREQUAL "")
    set(_modified 1)
  endif()
  git_output(_number rev-list --count HEAD)
endif()
if(DEFINED ENV{TAVU_BUILD_NUMBER} AND NOT "$ENV{TAVU_BUILD_NUMBER}" STREQUAL "")
  set(_number "$ENV{TAVU_BUILD_NUMBER}")
endif()
if(NOT _number MATCHES "^[0-9]*$")
  set(_number "")
endif()

# Only characters that are safe inside a C string literal.
foreach(_var PRODUCT_NAME VERSION BUILD_KIND WEBSITE _commit)
  string(REGEX REPLACE "[^-A-Za-z0-9 ._:/+]" "" ${_var} "${${_var}}")
endforeach()

set(_facts "#define TAVU_BUILD_PRODUCT \"${PRODUCT_NAME}\"
#define TAVU_BUILD_VERSION \"${VERSION}\"
#define TAVU_BUILD_KIND \"${BUILD_KIND}\"
#define TAVU_BUILD_WEBSITE \"${WEBSITE}\"
#define TAVU_BUILD_COMMIT \"${_commit}\"
#define TAVU_BUILD_MODIFIED ${_modified}
#define TAVU_BUILD_NUMBER \"${_number}\"
")

set(_old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} _old)
  string(REGEX REPLACE "#define TAVU_BUILD_DATE [^\n]*\n" "" _old "${_old}")
  string(REPLACE "#pragma once\n" "" _old "${_old}")
endif()
if(NOT _old STREQUAL _facts)
  string(TIMESTAMP _date "%Y-%m-%d %H:%M:%S" UTC)
  file(WRITE ${OUTPUT} "#pragma once\n${_facts}#define TAVU_BUILD_DATE \"${_date}\"\n")
endif()
