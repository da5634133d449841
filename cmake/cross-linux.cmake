# Cross builds with Debian's cross compilers (g++-TRIPLET): the target's C library and libstdc++ come with the
# compiler under /usr/TRIPLET, every other library from the target's Debian packages unpacked into a sysroot
# of their own, so that the build host's packages never have to match the target's versions.
#   -DZIVOZAZOR_CROSS_TRIPLET=s390x-linux-gnu     the compiler's prefix
#   -DZIVOZAZOR_CROSS_MULTIARCH=s390x-linux-gnu   the Debian multiarch directory of the target's libraries
#   -DZIVOZAZOR_CROSS_PROCESSOR=s390x
#   -DZIVOZAZOR_CROSS_SYSROOT=/path/to/unpacked/packages
#   -DZIVOZAZOR_CROSS_LOADER=ld64.so.1            the target's dynamic loader, taken from the compiler's C library
# scripts/test-arch.sh sets all of them.
set(ZIVOZAZOR_CROSS_SETTINGS
  ZIVOZAZOR_CROSS_TRIPLET ZIVOZAZOR_CROSS_MULTIARCH ZIVOZAZOR_CROSS_PROCESSOR ZIVOZAZOR_CROSS_SYSROOT
  ZIVOZAZOR_CROSS_LOADER)
foreach(setting ${ZIVOZAZOR_CROSS_SETTINGS})
  if(NOT ${setting})
    message(FATAL_ERROR "cross-linux.cmake needs -D${setting}=...")
  endif()
endforeach()
# try_compile reads this file again in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ${ZIVOZAZOR_CROSS_SETTINGS})

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ZIVOZAZOR_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${ZIVOZAZOR_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZIVOZAZOR_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ZIVOZAZOR_CROSS_MULTIARCH})

set(sysroot ${ZIVOZAZOR_CROSS_SYSROOT})
set(toolchain_root /usr/${ZIVOZAZOR_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${sysroot} ${toolchain_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${sysroot}/usr/lib/${ZIVOZAZOR_CROSS_MULTIARCH}/pkgconfig:${sysroot}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${sysroot})

# The compiler also searches the build host's /usr/include: the target's headers must come first, above all
# the architecture-dependent ones (OpenSSL's configuration.h).
set(target_includes "-isystem ${sysroot}/usr/include/${ZIVOZAZOR_CROSS_MULTIARCH} -isystem ${sysroot}/usr/include")
set(CMAKE_C_FLAGS_INIT ${target_includes})
set(CMAKE_CXX_FLAGS_INIT ${target_includes})
set(target_libdirs ${sysroot}/usr/lib/${ZIVOZAZOR_CROSS_MULTIARCH} ${sysroot}/lib/${ZIVOZAZOR_CROSS_MULTIARCH}
  ${toolchain_root}/lib)
# The build host's own loader for the target (i386 on x86_64) may be of another C library release than the
# compiler's: the programs name the compiler's, and find the unpacked libraries without LD_LIBRARY_PATH.
set(target_link "")
foreach(dir ${target_libdirs})
  string(APPEND target_link " -Wl,-rpath-link,${dir}")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--dynamic-linker=${toolchain_root}/lib/${ZIVOZAZOR_CROSS_LOADER}${target_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${target_link})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${target_link})
set(CMAKE_BUILD_RPATH ${target_libdirs})
