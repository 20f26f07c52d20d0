// The firmware handles and the small platform hooks.
#include "loader/platform.h"
#include "loader/boot_state.h"
#include "loader/kernel_args.h"
#include "platform/efi/acpi.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/firmware_calls.h"
#include "platform/efi/timer.h"
#include "platform/efi/video.h"

efi_handle kImage = nullptr;
efi_system_table* kSystemTable = nullptr;
efi_boot_services* kBootServices = nullptr;
efi_runtime_services* kRuntimeServices = nullptr;

void platform_exit()
{
    firmware_reset_system();
}

status_t cpu_init()
{
    gKernelArgs.num_cpus = 1;
    return STATUS_OK;
}

namespace
{

void reset_state()
{
    kImage = nullptr;
    kSystemTable = nullptr;
    kBootServices = nullptr;
    kRuntimeServices = nullptr;
}

BootStateReset sStateReset(reset_state);

} // namespace
