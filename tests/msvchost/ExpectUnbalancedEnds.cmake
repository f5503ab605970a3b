# Runs the MSVC-ABI host on a library whose two end slots pop nothing, and
# passes only when the host reports exactly those calls as unbalanced,
# keeps going after them, and fails its run.
execute_process(COMMAND ${EMULATOR} ${HOST} ${LIBRARY} --tables-only
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_QUIET)
message("${output}")

set(expected
  "FAIL  unbalanced: VeskModule slot 23 ~VeskModule (flags 0): the callee popped 4 bytes too few"
  "FAIL  unbalanced: VeskModule slot 23 ~VeskModule (delete): the callee popped 4 bytes too few"
  "FAIL  unbalanced: AdapterHandler slot 0 ~AdapterHandler (delete): the callee popped 4 bytes too few")
foreach(line ${expected})
  string(FIND "${output}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not reported: ${line}")
  endif()
endforeach()

# Every other slot of the stand-in is right: nothing else may fail.
string(REGEX MATCHALL "FAIL  [^\n]*" failures "${output}")
list(LENGTH failures failed)
if(NOT failed EQUAL 3)
  message(FATAL_ERROR "expected the 3 reports above and no other failure, saw ${failed}")
endif()
if(NOT output MATCHES "summary: [0-9]+ checks, 3 failed; [0-9]+ calls measured, 3 unbalanced")
  message(FATAL_ERROR "no summary with the 3 unbalanced calls")
endif()
if(NOT result EQUAL 1)
  message(FATAL_ERROR "the host's exit code is ${result}, not 1")
endif()
