# Debian packages of the components node (hivo-node) and dev (hivo-dev), made with CPack:
#   cmake --build BUILD --target package    (or: cd BUILD && cpack -G DEB)
# scripts/package builds them, runs lintian and checks their contents against the install
# manifests. The licence is the owners' to fill in (packaging/debian/copyright).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hivo)
set(CPACK_PACKAGE_VENDOR "Mesh node firmware team")
# The owners put their own address here (-DCPACK_PACKAGE_CONTACT=...).
set(CPACK_PACKAGE_CONTACT "Mesh node firmware team <firmware@example.org>"
    CACHE STRING "Maintainer of the Debian packages (Name <address>)")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description starts with its own summary line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL node dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_NODE_PACKAGE_NAME hivo-node)
set(CPACK_DEBIAN_NODE_DESCRIPTION "Mesh Wi-Fi node management daemons and tools
The mesh relay, reactor and send tool, the restart service daemon kickd, the
process wrapper, the cloud and push tools, the radio statistics tool and the
satellite report handling library of the mesh Wi-Fi nodes. The node's vendor
libraries (Wi-Fi SON, IPC service framework, logging, cloud client, nl80211
wrapper) come with the node's platform.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME hivo-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "Mesh Wi-Fi node report handling and module interface (development)
Headers, link name and pkg-config file of the satellite report handling
library for a Wi-Fi information service, and the module interface of the
radio statistics tool.")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "hivo-node (= ${PROJECT_VERSION})")

# The node's libraries from the distribution (those of the vendor come with the platform, not
# as Debian packages); scripts/package checks that these cover every NEEDED entry.
set(CPACK_DEBIAN_NODE_PACKAGE_DEPENDS
  "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1 (>= 3.0), libhiredis0.14, libjsoncpp25, libjson-c5 (>= 0.15), libnl-3-200 (>= 3.2.21), libnl-genl-3-200 (>= 3.2.21)")
# The shlibs file of libhivo_reports.so.MAJOR and the ldconfig trigger that goes with it
# (CPack's own would call ldconfig from maintainer scripts).
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/shlibs.in ${CMAKE_BINARY_DIR}/packaging/debian/shlibs @ONLY)
set(CPACK_DEBIAN_NODE_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles
  ${CMAKE_SOURCE_DIR}/packaging/debian/triggers ${CMAKE_BINARY_DIR}/packaging/debian/shlibs)

# Each package's /usr/share/doc/PACKAGE: copyright and changelog (Debian policy; the
# packages are native, so the changelog is changelog.gz).
foreach(component node dev)
  set(doc ${CMAKE_BINARY_DIR}/packaging/doc/hivo-${component})
  file(MAKE_DIRECTORY ${doc})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${doc}/changelog @ONLY)
  add_custom_command(OUTPUT ${doc}/changelog.gz
    COMMAND gzip -9nf -k ${doc}/changelog
    DEPENDS ${doc}/changelog VERBATIM)
  add_custom_target(hivo_${component}_changelog ALL DEPENDS ${doc}/changelog.gz)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${doc}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/hivo-${component} COMPONENT ${component}
    EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
