#include "host/HostUserMenu.h"

#include "loader/debug.h"
#include "loader/user_menu.h"

namespace
{

host::user_menu_hook sUserMenuHook = nullptr;

} // namespace

namespace host
{

void set_user_menu_hook(user_menu_hook hook)
{
    sUserMenuHook = hook;
}

} // namespace host

status_t user_menu(BootVolume& bootVolume, PathBlocklist& blocklist)
{
    if (sUserMenuHook == nullptr) {
        dprintf("user_menu: no boot menu in this build\n");
        return STATUS_UNSUPPORTED;
    }
    return sUserMenuHook(bootVolume, blocklist);
}
