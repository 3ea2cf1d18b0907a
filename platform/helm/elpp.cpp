// The compiled part of easylogging++ and its one log storage, shared by every user of libhelm.
// It is built with the same configuration macros that helm.h gives every user.
#include "helm.h"

#define AUTO_INITIALIZE_EASYLOGGINGPP
#include <easylogging++.cc>
