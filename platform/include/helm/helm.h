// libhelm: the logging library of kickd and wrapper. What it offers: INITIALIZE_LOG,
// SEPARATE_LINE, split_into_vector, and easylogging++ itself, whose compiled part and one shared
// log storage are inside the library. Records are written with easylogging++'s own macros
// (LOG, CLOG ...) to the loggers INITIALIZE_LOG sets up, "default" and "other".
//
// This is the only header its users include. It fixes the easylogging++ configuration macros
// before easylogging++ itself is read, so every translation unit of every program (and the
// compiled easylogging++ inside libhelm) agrees on them.
#pragma once

#ifndef ELPP_THREAD_SAFE
#define ELPP_THREAD_SAFE
#endif
// No "logs/myeasylog.log" in the working directory: files come only from INITIALIZE_LOG.
#ifndef ELPP_NO_DEFAULT_LOG_FILE
#define ELPP_NO_DEFAULT_LOG_FILE
#endif
// The programs own their signal handling (wrapper catches SIGABRT and SIGINT itself).
#ifndef ELPP_DISABLE_DEFAULT_CRASH_HANDLING
#define ELPP_DISABLE_DEFAULT_CRASH_HANDLING
#endif
// Keep CHECK(), PCHECK() and friends out of the users' name space.
#ifndef ELPP_NO_CHECK_MACROS
#define ELPP_NO_CHECK_MACROS
#endif

#include <easylogging++.h>

#include <string>
#include <vector>

// The separator line a daemon logs first, so that each start stands out in its log.
#define SEPARATE_LINE "========================================"

// Sets up the loggers "default" and "other": records go to $NODE_ROOT/var/log/<log_id>.log and
// $NODE_ROOT/var/log/<log_id>.other.log respectively (the folder is created when missing).
// Calling it again points both loggers at the files of the new id.
void INITIALIZE_LOG(const std::string &log_id);

// Splits `text` at every `separator`. `parts` is cleared first and then receives every field,
// empty ones included: "/a//b/" gives "", "a", "", "b", "". An empty text gives no parts.
void split_into_vector(const std::string &text, char separator, std::vector<std::string> &parts);
