# HIVO_RELEASE (the release presets): what a build for a node's flash wants.
#  - every function and object in a section of its own, and the linker drops those nothing
#    refers to (programs export no symbols, so this removes what they do not use; only
#    radiodump exports its module interface, radiodump/radiodump.dynlist);
#  - no build path in any file: __FILE__, debug information and assertions name paths relative
#    to the source and build trees;
#  - on AArch64, 4 KiB segment alignment (the nodes' kernels use 4 KiB pages) instead of the
#    linker's 64 KiB, which pads every file.
option(HIVO_RELEASE "Size-optimised release build for a node (sections, prefix maps, page size)" OFF)
if(HIVO_RELEASE)
  add_compile_options(-ffunction-sections -fdata-sections
                      -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
                      -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
  add_link_options(-Wl,--gc-sections -Wl,--as-needed -Wl,-z,relro -Wl,-z,now)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    add_link_options(-Wl,-z,max-page-size=4096 -Wl,-z,common-page-size=4096)
  endif()
endif()
