# 64-bit ARM (arm64) with Debian's cross compiler g++-aarch64-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(HIVO_CROSS_TRIPLE aarch64-linux-gnu)
set(HIVO_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
