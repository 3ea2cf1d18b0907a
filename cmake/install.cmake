# Where each file goes, by component (cmake --install BUILD --component NAME [--strip]):
#
#   node          the product at a node's paths (prefix /usr): the daemons in /usr/sbin, the
#                 tools in /usr/bin, the report handling library in /usr/lib, and the default
#                 files of /etc (packaging/node/)
#   dev           what other teams build against: the report handling headers, the library's
#                 link name and pkg-config file, radiodump's module interface
#   diag          hivo_capture, the tap of the relay's frame socket, for a node being debugged
#   host          the simulator's tree (PREFIX/lib/hivo/bin and lib, laid out as build/bin and
#                 build/lib): meshsim, the substitutes, the log capture, the benches; the
#                 dissector in PREFIX/share/hivo
#   platform-sdk  the substitutes of the vendor libraries with the contract headers of
#                 platform/include, as a vendor SDK's staging directory holds them (for the
#                 vendor build's check, scripts/vendor-check)
#
# Installed files carry no RUNPATH into the build tree: the node's programs none at all, the
# host's only $ORIGIN/../lib.
# A node's programs live under /usr; so does what the packages install.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
include(GNUInstallDirs)


# meshsim and hivo_capture print the version (--version).
foreach(program hivo_capture meshsim)
  if(TARGET ${program})
    target_link_libraries(${program} PRIVATE hivo_version)
  endif()
endforeach()
# Every installed program of ours carries the version where strings(1) shows it.
foreach(program ${HIVO_NODE_DAEMONS} ${HIVO_NODE_TOOLS} hivo_capture meshsim)
  if(TARGET ${program})
    target_link_libraries(${program} PRIVATE hivo_version_tag)
  endif()
endforeach()

install(TARGETS ${HIVO_NODE_DAEMONS} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT node)
install(TARGETS ${HIVO_NODE_TOOLS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT node)
install(TARGETS hivo_reports_shared
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT node NAMELINK_COMPONENT dev)
# kickd's table (no actions until the image adds its own) and the uci defaults of a new node.
# The programs open these very paths, whatever the prefix.
install(FILES packaging/node/kickd.json DESTINATION /etc/networkmanagement COMPONENT node)
install(PROGRAMS packaging/node/uci-defaults/90-hivo-wifi-system
  DESTINATION /etc/uci-defaults COMPONENT node)

# dev: the report handler's headers, with the mesh library's that they read.
install(FILES mesh/reports/info_msg.h mesh/reports/node_report.h mesh/reports/report_services.h
              mesh/lib/frame.h mesh/lib/command_runner.h common/little_endian.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hivo COMPONENT dev)
install(FILES platform/include/radiodump_module/radiodump.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/radiodump COMPONENT dev)
configure_file(packaging/dev/hivo_reports.pc.in ${CMAKE_BINARY_DIR}/packaging/hivo_reports.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/hivo_reports.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(TARGETS hivo_capture RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT diag)

# platform-sdk: only with the substitutes of the vendor libraries.
if(HIVO_PLATFORM STREQUAL "substitutes")
  # A substitute exports its contract only, not the helpers of common/ linked into it: a
  # program would otherwise bind its own node_path() and the like to the substitute, and fail
  # to start with the vendor's library, which has none.
  foreach(library ${HIVO_PLATFORM_LIBRARIES})
    target_link_options(${library} PRIVATE -Wl,--exclude-libs,ALL)
  endforeach()
  install(TARGETS ${HIVO_PLATFORM_LIBRARIES}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT platform-sdk)
  foreach(dir qca_wifison_ext yservice helm ycloud qca_nl80211_wrapper wlanfw_htt qca_tools)
    install(DIRECTORY platform/include/${dir} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
            COMPONENT platform-sdk FILES_MATCHING PATTERN "*.h")
  endforeach()
endif()

# host: a tree of the simulator's, as build/ holds it, so meshsim finds its parts beside it.
set(HIVO_HOST_DIR ${CMAKE_INSTALL_LIBDIR}/hivo)
if(HIVO_BUILD_SUBSTITUTES)
  set(host_programs meshsim hyd ps killall journal_call uci boardinfo rowctl sysdb_init
      radio_apply role_switch image_fetch node_flash factory_wipe init_system imgtool wifi_infod
      node_reporter svcinvoke nodenet linkkeeper ycloud_sim hivo_capture
      kickd_bench meshsim_bench reactor_bench relay_bench report_bench report_replay)
  foreach(program ${host_programs})
    if(TARGET ${program})
      set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
      install(TARGETS ${program} RUNTIME DESTINATION ${HIVO_HOST_DIR}/bin COMPONENT host)
    endif()
  endforeach()
  install(PROGRAMS ${CMAKE_BINARY_DIR}/bin/hyd.init DESTINATION ${HIVO_HOST_DIR}/bin COMPONENT host)
  install(TARGETS ${HIVO_PLATFORM_LIBRARIES} nodelog
    LIBRARY DESTINATION ${HIVO_HOST_DIR}/lib COMPONENT host)
  if(TARGET hivo_dissector)
    install(FILES ${CMAKE_BINARY_DIR}/wireshark/hivo.lua
      DESTINATION ${CMAKE_INSTALL_DATADIR}/hivo COMPONENT host)
  endif()
endif()
