# Shared part of the Debian cross toolchains: HIVO_CROSS_TRIPLE names Debian's cross compiler and
# the multiarch folder of the target's -dev packages, HIVO_CROSS_QEMU the user-mode emulator that
# runs the target's programs on the build host. HIVO_CROSS_SYSROOT, when set, is a folder into
# which the target's libraries were unpacked rather than installed as multiarch packages.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${HIVO_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${HIVO_CROSS_TRIPLE}-g++)

# Headers and libraries come from the target's multiarch folders, programs from the host.
set(CMAKE_LIBRARY_ARCHITECTURE ${HIVO_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(HIVO_CROSS_SYSROOT)
  if(NOT IS_DIRECTORY ${HIVO_CROSS_SYSROOT}/usr/lib/${HIVO_CROSS_TRIPLE})
    message(FATAL_ERROR "${HIVO_CROSS_SYSROOT} holds no ${HIVO_CROSS_TRIPLE} libraries: run scripts/cross first")
  endif()
  # The C and C++ libraries come with the cross compiler (/usr/TRIPLE), the rest from the
  # folder; the linker finds there what the libraries themselves link.
  set(CMAKE_FIND_ROOT_PATH ${HIVO_CROSS_SYSROOT} /usr/${HIVO_CROSS_TRIPLE})
  set(hivo_rpath_link "-Wl,-rpath-link,${HIVO_CROSS_SYSROOT}/usr/lib/${HIVO_CROSS_TRIPLE}:${HIVO_CROSS_SYSROOT}/lib/${HIVO_CROSS_TRIPLE}")
  set(CMAKE_EXE_LINKER_FLAGS_INIT ${hivo_rpath_link})
  set(CMAKE_SHARED_LINKER_FLAGS_INIT ${hivo_rpath_link})
  set(CMAKE_MODULE_LINKER_FLAGS_INIT ${hivo_rpath_link})
  set(ENV{PKG_CONFIG_LIBDIR} ${HIVO_CROSS_SYSROOT}/usr/lib/${HIVO_CROSS_TRIPLE}/pkgconfig:${HIVO_CROSS_SYSROOT}/usr/share/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${HIVO_CROSS_SYSROOT})
else()
  set(CMAKE_FIND_ROOT_PATH /usr/${HIVO_CROSS_TRIPLE} /)
  list(APPEND CMAKE_LIBRARY_PATH /usr/lib/${HIVO_CROSS_TRIPLE})
  # pkg-config reads the target's .pc files only: the host's would link host libraries.
  set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${HIVO_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(ENV{PKG_CONFIG_PATH} "")

# Test discovery and every test run (at ctest time) start the target's programs through the
# emulator. It finds the target's dynamic loader and libraries where multiarch installs them
# (/lib/<triple>), as the kernel's binfmt_misc registration of the same emulator does. Building
# needs no emulator: nothing of the target runs on the build host.
find_program(HIVO_CROSS_EMULATOR NAMES ${HIVO_CROSS_QEMU}-static ${HIVO_CROSS_QEMU})
if(HIVO_CROSS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HIVO_CROSS_EMULATOR})
endif()
