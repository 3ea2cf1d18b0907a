// The compiled part of easylogging++ and its one log storage, shared by every user of libhelm.
// It is built with the same configuration macros that helm.h gives every user.
#include "helm.h"

#include "descriptors.h"

namespace {

// The descriptors open before the storage below is built (objects of one file are built in
// the order they are defined).
const std::vector<int> before_storage = open_descriptors();

}  // namespace

#define AUTO_INITIALIZE_EASYLOGGINGPP
#include <easylogging++.cc>

namespace {

// The storage opens easylogging++'s default log file (/dev/null) with no way to ask for
// close-on-exec: no program started by a libhelm user may inherit it.
struct CloseStorageDescriptorsOnExec {
    CloseStorageDescriptorsOnExec() { close_on_exec_all_but(before_storage); }
} close_storage_descriptors_on_exec;

}  // namespace
