# 64-bit IBM Z (s390x) with Debian's cross compiler g++-s390x-linux-gnu: the big-endian target.
# No router runs on it; it stands in for a big-endian node because Debian builds its whole
# multiarch library set for it.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(HIVO_CROSS_TRIPLE s390x-linux-gnu)
set(HIVO_CROSS_QEMU qemu-s390x)
# Its libraries are unpacked by scripts/cross into a folder of their own (docs/cross.md).
set(HIVO_CROSS_SYSROOT /opt/hivo-cross/s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
