# HIVO_PLATFORM=vendor: the product links the vendor's libraries and includes the vendor's
# headers, found in the toolchain's sysroot or a staging directory (CMAKE_SYSROOT,
# CMAKE_FIND_ROOT_PATH) and nowhere else, by the names the node's platform gives them. The
# targets carry the names the substitutes carry in platform/, so no program's CMakeLists.txt
# knows which platform it is built for.
#
#   cmake -S . -B build-vendor -DHIVO_PLATFORM=vendor -DCMAKE_FIND_ROOT_PATH=/path/to/staging
#
# scripts/vendor-check builds this way against the substitutes' own libraries and the contract
# headers of platform/include, installed alone (component platform-sdk) into a scratch staging
# directory.
if(NOT CMAKE_FIND_ROOT_PATH AND NOT CMAKE_SYSROOT)
  message(FATAL_ERROR "HIVO_PLATFORM=vendor finds the vendor's libraries and headers under "
                      "CMAKE_FIND_ROOT_PATH or CMAKE_SYSROOT: set one (the staging directory)")
endif()

# hivo_vendor_library(TARGET LIBRARY [HEADER HEADER SUBDIR API_TARGET]): the imported shared
# library TARGET (lib<LIBRARY>.so) and, with a header, the INTERFACE target API_TARGET that
# puts the header's folder on the include path.
function(hivo_vendor_library target library)
  cmake_parse_arguments(V "" "HEADER;SUBDIR;API" "" ${ARGN})
  find_library(HIVO_VENDOR_${target} NAMES ${library} ONLY_CMAKE_FIND_ROOT_PATH NO_CACHE)
  if(NOT HIVO_VENDOR_${target})
    message(FATAL_ERROR "vendor platform: lib${library}.so not found under ${CMAKE_FIND_ROOT_PATH} ${CMAKE_SYSROOT}")
  endif()
  add_library(${target} SHARED IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${HIVO_VENDOR_${target}}
                                             IMPORTED_NO_SONAME OFF)
  if(V_HEADER)
    find_path(HIVO_VENDOR_${target}_INCLUDE NAMES ${V_HEADER} PATH_SUFFIXES ${V_SUBDIR}
              ONLY_CMAKE_FIND_ROOT_PATH NO_CACHE)
    if(NOT HIVO_VENDOR_${target}_INCLUDE)
      message(FATAL_ERROR "vendor platform: ${V_SUBDIR}/${V_HEADER} not found under ${CMAKE_FIND_ROOT_PATH} ${CMAKE_SYSROOT}")
    endif()
    add_library(${V_API} INTERFACE)
    target_include_directories(${V_API} SYSTEM INTERFACE ${HIVO_VENDOR_${target}_INCLUDE})
    message(STATUS "vendor platform: ${target} ${HIVO_VENDOR_${target}}, ${V_HEADER} in ${HIVO_VENDOR_${target}_INCLUDE}")
  else()
    message(STATUS "vendor platform: ${target} ${HIVO_VENDOR_${target}}")
  endif()
endfunction()

hivo_vendor_library(qca_wifison_ext qca_wifison_ext
  HEADER wifison.h SUBDIR qca_wifison_ext API wifison_api)
hivo_vendor_library(yservice yservice HEADER yservice.h SUBDIR yservice API yservice_api)
hivo_vendor_library(helm helm HEADER helm.h SUBDIR helm API helm_api)
hivo_vendor_library(ycloud ycloud HEADER ycloud.h SUBDIR ycloud API ycloud_api)
hivo_vendor_library(qca_nl80211_wrapper qca_nl80211_wrapper
  HEADER qca_nl80211_wrapper.h SUBDIR qca_nl80211_wrapper API nl80211_wrapper_api)
hivo_vendor_library(wlanfw_htt wlanfw_htt
  HEADER htt_stats_wire.h SUBDIR wlanfw_htt API htt_stats_wire_api)
hivo_vendor_library(qca_tools qca_tools HEADER qca_tools.h SUBDIR qca_tools API qca_tools_api)

# libhelm's header reads easylogging++'s, whose compiled part libhelm holds; the cloud
# library's printers take json-c's objects.
find_path(HIVO_EASYLOGGINGPP_INCLUDE NAMES easylogging++.h NO_CACHE)
if(NOT HIVO_EASYLOGGINGPP_INCLUDE)
  message(FATAL_ERROR "vendor platform: easylogging++.h not found")
endif()
target_include_directories(helm_api SYSTEM INTERFACE ${HIVO_EASYLOGGINGPP_INCLUDE})
target_link_libraries(helm_api INTERFACE Threads::Threads)
target_link_libraries(ycloud_api INTERFACE PkgConfig::JSONC)

# radiodump's module interface is the program's own, not the vendor's.
add_library(radiodump_module_api INTERFACE)
target_include_directories(radiodump_module_api INTERFACE
  ${CMAKE_SOURCE_DIR}/platform/include/radiodump_module)

# A symbol the product takes from a vendor library but that the library does not define is an
# error at link time, not on the node.
add_link_options(-Wl,--no-undefined -Wl,--no-allow-shlib-undefined)
