// Firmware quirks: Apple firmware keeps both graphics adapters powered only
// for its own operating system, so the loader tells it that one boots.
#include "loader/debug.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/firmware_calls.h"

namespace
{

void quirks_fake_apple()
{
    efi_apple_set_os_protocol* setOs;
    if (firmware_locate_protocol(&setOs) != STATUS_OK)
        return;

    dprintf("Located Apple set_os protocol, applying EFI Apple Quirks...\n");
    efi_status status = EFI_SUCCESS;
    if (setOs->version != 0)
        status = setOs->set_os_version("Mac OS X 10.9");
    if (status == EFI_SUCCESS)
        status = setOs->set_os_vendor("Apple Inc.");
    if (status != EFI_SUCCESS)
        dprintf("%s: unable to set os version!\n", __func__);
}

} // namespace

void quirks_init()
{
    quirks_fake_apple();
}
