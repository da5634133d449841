# Proves that check_sources.cmake catches each kind of breach: each is planted in a fresh copy of the
# tree, and the check must fail on it naming the file; the unplanted copy must pass.
# Usage: cmake -DROOT=<source tree> -DWORK=<scratch folder of this test> -P test_check_sources.cmake
set(check ${ROOT}/cmake/check_sources.cmake)

function(run_check tree out_result out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${tree} -P ${check}
    RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

function(fresh_copy tree)
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree})
  file(COPY ${ROOT}/src ${ROOT}/include ${ROOT}/cmake DESTINATION ${tree})
endfunction()

# plant(NAME FILE TEXT): appends TEXT to FILE (relative to the copy) and requires the check to fail there.
function(plant name file text)
  set(tree ${WORK}/${name})
  fresh_copy(${tree})
  if(NOT EXISTS ${tree}/${file})
    message(FATAL_ERROR "${name}: ${file} is not in the tree")
  endif()
  file(APPEND ${tree}/${file} "\n${text}\n")
  run_check(${tree} result text)
  if(result EQUAL 0)
    message(FATAL_ERROR "${name}: the check passed with '${text}' planted in ${file}")
  endif()
  string(FIND "${text}" "${file}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${name}: the check failed without naming ${file}:\n${text}")
  endif()
  message(STATUS "${name}: refused as it should be")
endfunction()

fresh_copy(${WORK}/clean)
run_check(${WORK}/clean result text)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the unplanted tree fails the check:\n${text}")
endif()

plant(internal_upward src/util/strings.cpp "#include \"protocol/wire.h\"")
plant(public_upward src/core/string.cpp "#include <zivozazor/protocol.h>")
plant(public_header_upward include/zivozazor/util.h "#include <zivozazor/core.h>")
plant(skipping_a_layer src/core/table.cpp "#include \"crypto/backend/backend.h\"")
plant(openssl_outside_seam src/util/base64.cpp "#include <openssl/evp.h>")
plant(umbrella_inside src/platform/clock.cpp "#include <zivozazor/zivozazor.h>")
plant(unbounded_copy src/util/strings.cpp "void f(char *d) { strcpy(d, \"x\"); }")
plant(unbounded_format src/core/string.cpp "void g(char *d) { std::sprintf(d, \"%d\", 1); }")
file(REMOVE_RECURSE ${WORK})
