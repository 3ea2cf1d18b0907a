# 32-bit MIPS, little-endian (mipsel) with Debian's cross compiler g++-mipsel-linux-gnu, as many
# routers' SoCs are: long, size_t and pointers are 32 bits wide, and so is time_t in Debian 12's
# mipsel libraries.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(HIVO_CROSS_TRIPLE mipsel-linux-gnu)
set(HIVO_CROSS_QEMU qemu-mipsel)
# Its libraries are unpacked by scripts/cross into a folder of their own (docs/cross.md).
set(HIVO_CROSS_SYSROOT /opt/hivo-cross/mipsel-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
