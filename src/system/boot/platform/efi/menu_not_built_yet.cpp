// The boot menu's EFI side is still being built. Until it is, the menu fails,
// so that the image boots as far as the first call of it and ends cleanly: a
// boot without a boot volume, or with a kernel that does not load, returns to
// the firmware. The definition is weak: the real menu replaces it as it is
// linked in. The host build has a test seam of its own (tools/host).
#ifdef ORVIA_EFI
#include "loader/debug.h"
#include "loader/user_menu.h"

__attribute__((weak)) status_t user_menu(BootVolume& bootVolume, PathBlocklist& blocklist)
{
    dprintf("efi: the boot menu is not built yet\n");
    return STATUS_UNSUPPORTED;
}
#endif
