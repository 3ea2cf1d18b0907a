# What the build makes. The product (the mesh programs, kickd, wrapper, cloudctl, pushctl,
# radiodump and the report handling library) is always built; the rest is behind options, so
# that a product-only build needs only the product's own dependencies and a cross build runs
# nothing on the build host.
#
#   HIVO_PLATFORM             substitutes (default): the vendor libraries are our substitutes
#                             from platform/; vendor: the vendor's libraries and headers from
#                             the sysroot or staging directory (CMAKE_FIND_ROOT_PATH), no
#                             substitutes, and no node root (programs open the node's own paths)
#   HIVO_BUILD_SUBSTITUTES    the substitutes of the node's commands and services (uci, hyd,
#                             ps, rowctl ...; needs sqlite3)
#   HIVO_BUILD_TESTS          the suite (needs the substitutes and the simulator, GoogleTest,
#                             libxml2, redis-server)
#   HIVO_BUILD_SIM            meshsim and the dissector (needs the substitutes; sim/ builds its
#                             own tests, so it needs the suite's GoogleTest too)
#   HIVO_BUILD_BENCH          the benchmarks (needs the suite's support)
#   HIVO_BUILD_FUZZ_TARGETS   the fuzz targets and their corpus replay (needs the substitutes)
#
# An option whose needs are switched off is off itself: -DHIVO_BUILD_SUBSTITUTES=OFF builds the
# product and the library substitutes it links, and nothing else.
include(CMakeDependentOption)

set(HIVO_PLATFORM "substitutes" CACHE STRING "The vendor libraries: substitutes or vendor")
set_property(CACHE HIVO_PLATFORM PROPERTY STRINGS substitutes vendor)
if(NOT HIVO_PLATFORM MATCHES "^(substitutes|vendor)$")
  message(FATAL_ERROR "HIVO_PLATFORM is substitutes or vendor, not '${HIVO_PLATFORM}'")
endif()

cmake_dependent_option(HIVO_BUILD_SUBSTITUTES "Build the substitutes of the node's commands and services" ON
  "HIVO_PLATFORM STREQUAL substitutes" OFF)
cmake_dependent_option(HIVO_BUILD_TESTS "Build the test suite" ON
  "HIVO_BUILD_SUBSTITUTES" OFF)
cmake_dependent_option(HIVO_BUILD_SIM "Build meshsim and the dissector" ON
  "HIVO_BUILD_SUBSTITUTES;HIVO_BUILD_TESTS" OFF)
if(HIVO_BUILD_TESTS AND NOT HIVO_BUILD_SIM)
  message(FATAL_ERROR "HIVO_BUILD_TESTS needs HIVO_BUILD_SIM: the suite runs whole meshes")
endif()
cmake_dependent_option(HIVO_BUILD_BENCH "Build the benchmarks" ON
  "HIVO_BUILD_TESTS" OFF)
cmake_dependent_option(HIVO_BUILD_FUZZ_TARGETS "Build the fuzz targets and their corpus replay" ON
  "HIVO_BUILD_SUBSTITUTES" OFF)

message(STATUS "hivo: platform ${HIVO_PLATFORM}; substitutes ${HIVO_BUILD_SUBSTITUTES}, "
               "simulator ${HIVO_BUILD_SIM}, tests ${HIVO_BUILD_TESTS}, benches ${HIVO_BUILD_BENCH}, "
               "fuzz targets ${HIVO_BUILD_FUZZ_TARGETS}")

# The node's programs: daemons (/usr/sbin) and tools (/usr/bin).
set(HIVO_NODE_DAEMONS hivo_relay hivo_reactor kickd wrapper)
set(HIVO_NODE_TOOLS hivo_send cloudctl pushctl radiodump)
# The vendor libraries, by the node's names (lib<name>.so, also their SONAMEs).
set(HIVO_PLATFORM_LIBRARIES qca_wifison_ext yservice helm ycloud qca_nl80211_wrapper wlanfw_htt
    qca_tools)
