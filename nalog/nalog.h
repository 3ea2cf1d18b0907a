// The log convention of kickd and wrapper, over the easylogging++ that libhelm sets up
// (INITIALIZE_LOG): before every record the environment variable NALOG is read; while it is set
// (to anything, the empty text too) the record goes to the logger "other", otherwise to the
// logger "default". Records go through easylogging++'s own level macros (CDEBUG, CERROR ...).
//
//   NALOG(DEBUG) << "Enter";                   // in the name of the function it stands in
//   NALOG_AS(ERROR, main_function) << "...";   // in the name of `main_function`, for a helper
//                                              // that logs on behalf of the function whose
//                                              // work it does
#pragma once

#include "helm.h"

#include <cstdlib>

// The logger of the next record: "other" while NALOG is set, "default" otherwise. "other" is
// registered when nothing has set it up yet (a record before INITIALIZE_LOG), so that the record
// is written, as one to "default" is, rather than refused.
inline const char *nalog_logger_id()
{
    if (std::getenv("NALOG") == nullptr)
        return "default";
    el::Loggers::getLogger("other");
    return "other";
}

// A writer for easylogging++'s level macros that gives the record the function `function`
// instead of the one the macro stands in.
class nalog_writer {
public:
    explicit nalog_writer(const char *function) : function_(function) {}

    el::base::Writer operator()(el::Level level, const char *file, el::base::type::LineNumber line, const char *,
                                el::base::DispatchAction action) const
    {
        return el::base::Writer(level, file, line, function_, action);
    }

private:
    const char *function_;
};

// A record at LEVEL (DEBUG, INFO, WARNING or ERROR) to the logger NALOG selects.
#define NALOG(LEVEL) CLOG(LEVEL, nalog_logger_id())
// The same, in the name of FUNCTION (a signature as the compiler spells it). The writer stands
// in parentheses, so that the statement cannot read as the declaration of a variable.
#define NALOG_AS(LEVEL, FUNCTION) \
    C##LEVEL((nalog_writer(FUNCTION)), el::base::DispatchAction::NormalLog, nalog_logger_id())
