// The boot menu: the boot sequence runs it when no boot volume was found,
// when it was asked for at start, and after a kernel failed to load.
#ifndef LOADER_USER_MENU_H
#define LOADER_USER_MENU_H

#include "support/Errors.h"

class BootVolume;
class PathBlocklist;

// May set the boot volume to another volume or package state, fills the
// blocklist and hands the chosen options to the kernel's settings.
status_t user_menu(BootVolume& bootVolume, PathBlocklist& blocklist);

#endif
