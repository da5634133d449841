# Script run by CTest; see CMakeLists.txt beside it.
function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGV}\n${out}\n${err}")
  endif()
  set(LAST_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

# A folder of this run's own, so that two test runs of one build tree do not install over each other; it
# is removed only when the run passes, to leave a failure to look at.
string(RANDOM LENGTH 10 token)
set(WORK_DIR ${WORK_DIR}-${token})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix})

# Through the CMake package.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake-build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${WORK_DIR}/cmake-build/consumer)
if(NOT LAST_OUTPUT MATCHES "CMD_LOGIN")
  message(FATAL_ERROR "consumer (CMake) printed: ${LAST_OUTPUT}")
endif()

# Through pkg-config.
# LIBDIR is the build's own, lib/<triplet> in a Debian package build.
set(pcdir ${prefix}/${LIBDIR}/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "${pcdir}")
run(pkg-config --cflags --libs zivozazor)
string(STRIP "${LAST_OUTPUT}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
get_filename_component(libdir ${pcdir} DIRECTORY)
run(${CXX} -std=c++17 ${CONSUMER_DIR}/main.cpp ${flags} -Wl,-rpath,${libdir} -o ${WORK_DIR}/pc-consumer)
run(${WORK_DIR}/pc-consumer)
if(NOT LAST_OUTPUT MATCHES "CMD_LOGIN")
  message(FATAL_ERROR "consumer (pkg-config) printed: ${LAST_OUTPUT}")
endif()

# The shared object exports the API only: nothing of the library's internal namespace.
set(sofile ${prefix}/${LIBDIR}/libzivozazor.so.0)
run(nm -D -C --defined-only ${sofile})
if(LAST_OUTPUT MATCHES "zivozazor::")
  message(FATAL_ERROR "internal symbols exported:\n${LAST_OUTPUT}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
