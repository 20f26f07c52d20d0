// The trace line of a failing step of the package file system.
#ifndef FILE_SYSTEMS_PACKAGEFS_PACKAGE_FS_TRACE_H
#define FILE_SYSTEMS_PACKAGEFS_PACKAGE_FS_TRACE_H

#include "loader/debug.h"
#include "support/Errors.h"

#define PACKAGEFS_TRACE_ERROR(status)                                                              \
    dprintf("%s:%d: %s\n", __FILE_NAME__, __LINE__, boot::strerror(status))

// Traces a negative status and returns it.
#define PACKAGEFS_RETURN_ERROR(expression)                                                         \
    do {                                                                                           \
        status_t _status = (expression);                                                           \
        if (_status < 0)                                                                           \
            PACKAGEFS_TRACE_ERROR(_status);                                                        \
        return _status;                                                                            \
    } while (false)

#endif
