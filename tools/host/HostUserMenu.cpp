#include "host/HostUserMenu.h"

#include "loader/platform.h"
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

status_t platform_boot_menu(BootVolume& bootVolume, PathBlocklist& blocklist)
{
    if (sUserMenuHook != nullptr)
        return sUserMenuHook(bootVolume, blocklist);
    return user_menu(bootVolume, blocklist);
}
