# 32-bit ARM, hard float (armhf) with Debian's cross compiler g++-arm-linux-gnueabihf: long,
# size_t and pointers are 32 bits wide here.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(HIVO_CROSS_TRIPLE arm-linux-gnueabihf)
set(HIVO_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
# GCC notes on every std::vector iterator passed by value that its passing changed in GCC 7.1;
# everything here is built with one compiler, so the note says nothing.
set(CMAKE_C_FLAGS_INIT -Wno-psabi)
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
