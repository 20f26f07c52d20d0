// The boot menu: the boot sequence runs it when no boot volume was found,
// when it was asked for at start, and after a kernel failed to load.
#ifndef LOADER_USER_MENU_H
#define LOADER_USER_MENU_H

#include "support/SupportDefs.h"

#include "support/Errors.h"

class BootVolume;
class PathBlocklist;

// May set the boot volume to another volume or package state, fills the
// blocklist and hands the chosen options to the kernel's settings.
status_t user_menu(BootVolume& bootVolume, PathBlocklist& blocklist);

// Makes the main menu's last entry follow the boot volume's state: "Continue
// booting", or why booting cannot continue.
void update_continue_booting_menu_item(status_t status);

// A byte count for people: "512 B", "1.50 KB", "12.5 GB".
void size_to_string(int64 size, char* buffer, size_t bufferSize);

#endif
