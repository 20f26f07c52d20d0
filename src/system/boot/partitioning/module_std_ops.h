// The module control operation shared by the partitioning modules.
#ifndef PARTITIONING_MODULE_STD_OPS_H
#define PARTITIONING_MODULE_STD_OPS_H

#include "support/SupportDefs.h"

// STATUS_OK for initialise and uninitialise, STATUS_ERROR for anything else.
status_t partitioning_module_std_ops(int32 op, ...);

#endif
