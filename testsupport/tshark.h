// Running tshark with the mesh dissector on a capture file.
#pragma once

#include <string>
#include <vector>

// The path of the dissector the build writes.
std::string dissector_path();

// `tshark -X lua_script:DISSECTOR -r FILE -T fields -e F...`: one row per packet, the values of
// each field (occurrences joined by ','). `err` gets tshark's standard error; `options` go
// before the file (-o hivo.show_keys:TRUE).
std::vector<std::vector<std::string>> tshark_fields(const std::string &file, const std::vector<std::string> &fields,
                                                    std::string &err, const std::vector<std::string> &options = {});
// The whole decoded tree (`-V`) and tshark's standard error.
std::string tshark_tree(const std::string &file, std::string &err);
// Whether the host has tshark (scripts/bootstrap installs it).
bool have_tshark();
