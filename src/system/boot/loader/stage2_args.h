// The record the platform's entry point hands to the generic loader.
#ifndef LOADER_STAGE2_ARGS_H
#define LOADER_STAGE2_ARGS_H

#include "support/SupportDefs.h"

struct stage2_args {
    uint64 platform_reserved;
    const char** arguments;
    int32 arguments_count;
};

#endif
