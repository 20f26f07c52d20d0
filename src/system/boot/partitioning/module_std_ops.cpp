/*
 * Lets modules without global state share one control hook that does no work.
 */
#include "partitioning/module_std_ops.h"

#include "loader/partitions.h"

status_t partitioning_module_std_ops(int32 op, ...)
{
    return op == B_MODULE_INIT || op == B_MODULE_UNINIT ? STATUS_OK : STATUS_ERROR;
}
