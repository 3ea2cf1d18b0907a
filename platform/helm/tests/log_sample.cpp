#include "log_sample.h"

#include "helm.h"

// One record of each level, from a known line of a known function.
int log_sample::write_records(int n)
{
    CLOG(DEBUG, "default") << "debug record " << n;
    CLOG(INFO, "default") << "info record " << n;
    CLOG(WARNING, "default") << "warning record " << n;
    CLOG(ERROR, "default") << "error record " << n;
    return __LINE__ - 4;
}
