/*
 * Keeps one hook for the whole program, null until set; setting replaces the previous one.
 */
#include "host/HostUserMenu.h"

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

user_menu_hook get_user_menu_hook()
{
    return sUserMenuHook;
}

} // namespace host
