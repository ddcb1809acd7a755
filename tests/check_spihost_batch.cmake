# Runs the Windows spihost under EMULATOR (its words separated by |) on a folder in WORK with two
# good pictures, one on which PLUGIN crashes and one on which it hangs, and fails unless both good
# pictures are converted, the other two fail with a line each naming what happened, and the exit
# status is 1.
string(REPLACE "|" ";" emulator "${EMULATOR}")
file(REMOVE_RECURSE ${WORK})
set(answers "picture 0 3 3\n" "picture 0 3 3 crash\n" "picture 0 3 3 hang\n" "picture 0 4 2\n")
foreach(name a b c d)
  list(POP_FRONT answers answer)
  file(WRITE ${WORK}/in/${name}.test "lumivar test picture\n${answer}")
endforeach()
execute_process(
  COMMAND ${emulator} ${SPIHOST} --module ${PLUGIN} convert ${WORK}/in -d ${WORK}/out -j 2
          --timeout 2
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(problems "")
if(NOT status EQUAL 1)
  string(APPEND problems "exit status ${status}, expected 1\n")
endif()
foreach(expected "b.test: the plug-in crashed: exception 0xC0000005" "c.test: timed out after 2 s")
  if(NOT err MATCHES "${expected}")
    string(APPEND problems "no line '${expected}'\n")
  endif()
endforeach()
if(NOT out MATCHES "converted 2, not served 0, failed 2 in ")
  string(APPEND problems "not the summary expected\n")
endif()
foreach(name a d)
  if(NOT EXISTS ${WORK}/out/${name}.png)
    string(APPEND problems "${name}.png not written\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${problems}stdout:\n${out}\nstderr:\n${err}")
endif()
message(STATUS "${out}${err}")
