// The boot sequence, as far as the loader goes so far.
#include "loader/main.h"

#include "loader/debug.h"
#include "loader/decompression_check.h"
#include "loader/heap.h"
#include "loader/kernel_args.h"
#include "support/Errors.h"

int boot::main(stage2_args* args)
{
    if (heap_init(args) < STATUS_OK)
        panic("Could not initialize heap!\n");

    // The defaults of the two syslog items of the debug menu.
    gKernelArgs.debug_syslog_enabled = 1;
    gKernelArgs.save_previous_syslog = 1;

    dprintf("Welcome to the Orvia boot loader!\n");
    check_decompression();

    // Still to come here: the settings passed by the platform, video, the VFS
    // with the boot devices, the choice of the boot volume (and the menu), the
    // kernel and its modules, and the hand-off, which does not return.

    heap_release(args);
    return 0;
}
