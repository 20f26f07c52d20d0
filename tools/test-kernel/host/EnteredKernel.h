// The test kernel's checks over the state in which the simulated machine
// entered the kernel: kernel_args where the kernel was told it is (the
// loader's own record, which the host does not keep in the simulated
// memory), everything else through the kernel's page tables.
#ifndef TEST_KERNEL_HOST_ENTERED_KERNEL_H
#define TEST_KERNEL_HOST_ENTERED_KERNEL_H

#include "checks/HandOffChecks.h"
#include "firmware/KernelEntry.h"
#include "firmware/Machine.h"

namespace test_kernel
{

// Runs every check with the expectations given (host/ImageFile.h); true
// when all passed.
bool check_entered_kernel(sim::Machine& machine, const sim::KernelEntry& entry,
                          const HandOffExpectations& expected, CheckReport& report);

} // namespace test_kernel

#endif
