// The kickd targets' start: kickd's log library writes nothing while a target runs.
#pragma once

#include "helm.h"

inline int kickd_quiet_log()
{
    el::Configurations quiet;
    quiet.setToDefault();
    quiet.setGlobally(el::ConfigurationType::Enabled, "false");
    el::Loggers::reconfigureAllLoggers(quiet);
    return 0;
}
