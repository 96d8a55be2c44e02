# cmake -DLIBRARY=... -DOBJDUMP=... -DNM=... -P CheckExports.cmake
# Checks that the library exports only its public interface: every exported symbol belongs to
# one of the public namespaces. For a DLL it also checks that it is a 64-bit image that imports
# the core library.
set(_public_namespaces "zelaudiodevice" "support" "imm")

if(LIBRARY MATCHES "\\.dll$")
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE _dump RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${LIBRARY}")
  endif()
  if(NOT _dump MATCHES "file format pei-x86-64")
    message(FATAL_ERROR "${LIBRARY} is not a 64-bit Windows image")
  endif()
  if(NOT _dump MATCHES "DLL Name: zelcore\\.dll")
    message(FATAL_ERROR "${LIBRARY} does not import zelcore.dll")
  endif()
  # The export table lists "[ordinal] name" lines after "[Ordinal/Name Pointer] Table", up to
  # the first empty line.
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(.*)" _table "${_dump}")
  string(REGEX MATCH "^[^\n]*(\n[^\n]+)*" _table "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" _exports "${_table}")
  string(REGEX REPLACE "\\[ *[0-9]+\\] " "" _exports "${_exports}")
else()
  execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY} OUTPUT_VARIABLE _dump RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
  endif()
  string(REGEX MATCHALL "[^\n]+" _lines "${_dump}")
  set(_exports "")
  # Weak symbols are the vague-linkage copies of templates and inline functions of the headers we
  # include (the standard library's, Boost's); only strong definitions are the library's own.
  # The address sanitizer adds an indicator "__odr_asan.NAME" beside each exported variable; it
  # belongs to NAME.
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^([^ ]+) [TDBRG] ")
      string(REGEX REPLACE "^__odr_asan[._]" "" _symbol "${CMAKE_MATCH_1}")
      list(APPEND _exports "${_symbol}")
    endif()
  endforeach()
endif()

list(LENGTH _exports _count)
if(_count EQUAL 0)
  message(FATAL_ERROR "${LIBRARY} exports nothing")
endif()

# Itanium-mangled names of the public namespaces, and their typeinfo and vtables.
set(_allowed "")
foreach(_ns IN LISTS _public_namespaces)
  string(LENGTH ${_ns} _len)
  list(APPEND _allowed "${_len}${_ns}")
endforeach()
list(JOIN _allowed "|" _allowed_regex)

set(_foreign "")
foreach(_symbol IN LISTS _exports)
  if(_symbol MATCHES "^_Z(N|T[ISVT]N?|ZN)?K?(${_allowed_regex})")
    continue()
  endif()
  list(APPEND _foreign "${_symbol}")
endforeach()
if(_foreign)
  list(JOIN _foreign "\n  " _text)
  message(FATAL_ERROR "${LIBRARY} exports symbols outside its public interface:\n  ${_text}")
endif()
message(STATUS "${LIBRARY}: ${_count} exports, all public")
