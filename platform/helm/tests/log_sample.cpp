#include "log_sample.h"

#include "helm.h"

// One record of each level, from a known line of a known function.
int log_sample::write_records(int n)
{
    HELM_LOG(DEBUG) << "debug record " << n;
    HELM_LOG(INFO) << "info record " << n;
    HELM_LOG(WARNING) << "warning record " << n;
    HELM_LOG(ERROR) << "error record " << n;
    return __LINE__ - 4;
}
