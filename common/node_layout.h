// What every simulated node is: the folders of its root and the environment its programs run
// with. The simulator and the test support both lay nodes out with these.
#pragma once

#include <string>
#include <vector>

// The folders every node root holds (tmp is made world-writable and sticky, as on a node).
extern const char *const node_base_folders[];
extern const size_t node_base_folder_count;

// Creates the base folders plus `extra` under `root`; false with `error` set when one cannot be
// created.
bool make_node_folders(const std::string &root, const std::vector<std::string> &extra, std::string &error);

// The environment of a node's programs: NODE_ROOT, a PATH that starts with ROOT/bin and goes
// on with the host's folders, the system-log capture preloaded (`lib_dir`/libnodelog.so),
// LANG=C, TZ=UTC, the sanitizer options of this process with the ones a preloaded capture and
// the suite need added, and HOME. `extra` (NAME=VALUE) follows, replacing a variable of the same
// name. `extra_preload` (a colon-separated list of libraries, empty for none) is preloaded after
// the capture.
std::vector<std::string> node_environment(const std::string &root, const std::string &lib_dir,
                                          const std::vector<std::string> &extra = {},
                                          const std::string &extra_preload = {});

// `env` with NAME=VALUE set (replacing an entry of that name, or added at the end).
void set_env_entry(std::vector<std::string> &env, const std::string &name, const std::string &value);
