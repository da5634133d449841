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
file(MAKE_DIRECTORY ${WORK_DIR})

# The consumer agrees on a session key with the key file the tool makes (the library makes no keys).
set(key_args "")
set(key_line "")
if(ZIVO)
  run(${ZIVO} keygen ${WORK_DIR}/consumer.key --bits 1024)
  set(key_args ${WORK_DIR}/consumer.key)
  set(key_line "key exchange: sealed and opened")
endif()

# Runs a built consumer and checks what it prints: its message read back and, with a key, the exchange.
function(check_consumer program what)
  run(${program} ${key_args})
  if(NOT LAST_OUTPUT MATCHES "CMD_LOGIN 42" OR NOT LAST_OUTPUT MATCHES "${key_line}")
    message(FATAL_ERROR "consumer (${what}) printed: ${LAST_OUTPUT}")
  endif()
endfunction()

# Through the CMake package found under prefix_path, linking the shared or the static target (kind).
function(build_with_cmake prefix_path kind)
  set(build ${WORK_DIR}/cmake-${kind}-${ARGN})
  set(link_static OFF)
  if(kind STREQUAL "static")
    set(link_static ON)
  endif()
  run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${build} -DCMAKE_PREFIX_PATH=${prefix_path}
      -DCMAKE_CXX_COMPILER=${CXX} -DCONSUMER_STATIC=${link_static})
  run(${CMAKE_COMMAND} --build ${build})
  check_consumer(${build}/consumer "CMake, ${kind} ${ARGN}")
  set(LAST_PROGRAM ${build}/consumer PARENT_SCOPE)
endfunction()

# Through pkg-config with the .pc files of pc_dir and the options after name (--static): nothing but what
# pkg-config gives, and an rpath to the library folder for the shared form.
function(build_with_pkg_config pc_dir name)
  set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
  run(pkg-config --cflags --libs ${ARGN} zivozazor)
  string(STRIP "${LAST_OUTPUT}" flags)
  set(PC_FLAGS "${flags}" PARENT_SCOPE)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(pkg-config --variable=libdir zivozazor)
  string(STRIP "${LAST_OUTPUT}" libdir)
  run(${CXX} -std=c++17 ${CONSUMER_DIR}/main.cpp ${flags} -Wl,-rpath,${libdir} -o ${WORK_DIR}/${name})
  check_consumer(${WORK_DIR}/${name} "pkg-config ${name}")
  set(LAST_PROGRAM ${WORK_DIR}/${name} PARENT_SCOPE)
endfunction()

# Fails unless program needs libzivozazor.so exactly when shared says so.
function(expect_shared_link program shared)
  run(readelf -d ${program})
  if(LAST_OUTPUT MATCHES "libzivozazor\\.so" AND NOT shared)
    message(FATAL_ERROR "${program} needs the shared library although it was linked statically")
  elseif(NOT LAST_OUTPUT MATCHES "libzivozazor\\.so" AND shared)
    message(FATAL_ERROR "${program} does not use the shared library")
  endif()
endfunction()

# 1. The install, shared: neither the crypto library nor any other private dependency reaches the link.
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix})
# LIBDIR is the build's own, lib/<triplet> in a Debian package build.
set(pcdir ${prefix}/${LIBDIR}/pkgconfig)
build_with_cmake(${prefix} shared installed)
expect_shared_link(${LAST_PROGRAM} TRUE)
build_with_pkg_config(${pcdir} pc-shared)
expect_shared_link(${LAST_PROGRAM} TRUE)
if(PC_FLAGS MATCHES "-lcrypto|-lexpat|-lre2|-lunwind|-ldw")
  message(FATAL_ERROR "pkg-config --libs names private dependencies: ${PC_FLAGS}")
endif()

# 2. The install, static: a prefix holding the archive alone, so that -lzivozazor can only mean it; the
# private dependencies must then all come from the package files.
if(STATIC)
  set(static_prefix ${WORK_DIR}/static-prefix)
  run(${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${static_prefix})
  file(GLOB shared_objects ${static_prefix}/${LIBDIR}/libzivozazor.so*)
  file(REMOVE ${shared_objects})
  build_with_pkg_config(${static_prefix}/${LIBDIR}/pkgconfig pc-static --static)
  expect_shared_link(${LAST_PROGRAM} FALSE)
  build_with_cmake(${prefix} static installed)
  expect_shared_link(${LAST_PROGRAM} FALSE)
endif()

# 3. The build tree, as the install: its uninstalled .pc and its own CMake package.
build_with_pkg_config(${BINARY_DIR} pc-build-tree)
expect_shared_link(${LAST_PROGRAM} TRUE)
string(FIND "${PC_FLAGS}" "-L${BINARY_DIR} " at)
if(at EQUAL -1)
  message(FATAL_ERROR "the build tree's pkg-config file does not point at the build tree: ${PC_FLAGS}")
endif()
build_with_cmake(${BINARY_DIR} shared build-tree)
expect_shared_link(${LAST_PROGRAM} TRUE)

# The shared object exports the API only: nothing of the library's internal namespace.
set(sofile ${prefix}/${LIBDIR}/libzivozazor.so.0)
run(nm -D -C --defined-only ${sofile})
if(LAST_OUTPUT MATCHES "zivozazor::")
  message(FATAL_ERROR "internal symbols exported:\n${LAST_OUTPUT}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
