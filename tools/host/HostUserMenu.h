// A test seam for the boot menu, which this build does not have yet: the
// boot sequence's calls of user_menu go to the hook a test sets.
#ifndef HOST_HOST_USER_MENU_H
#define HOST_HOST_USER_MENU_H

#include "loader/BootVolume.h"
#include "loader/PathBlocklist.h"

namespace host
{

typedef status_t (*user_menu_hook)(BootVolume& bootVolume, PathBlocklist& blocklist);

// Null: user_menu fails with STATUS_UNSUPPORTED.
void set_user_menu_hook(user_menu_hook hook);

} // namespace host

#endif
