// The host's boot menu hook: while a test or tool has set a hook, the boot
// sequence's calls of the boot menu go to it instead of the menu.
#ifndef HOST_HOST_USER_MENU_H
#define HOST_HOST_USER_MENU_H

#include "loader/BootVolume.h"
#include "loader/PathBlocklist.h"

namespace host
{

typedef status_t (*user_menu_hook)(BootVolume& bootVolume, PathBlocklist& blocklist);

// Null: the menu runs.
void set_user_menu_hook(user_menu_hook hook);

} // namespace host

#endif
