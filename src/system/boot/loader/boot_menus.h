// The submenus of the boot menu and the state they share while it runs.
#ifndef LOADER_BOOT_MENUS_H
#define LOADER_BOOT_MENUS_H

#include "loader/menu.h"

// Appends a new item; null (and nothing appended) when memory ran out.
MenuItem* add_menu_item(Menu* menu, const char* label, menu_item_type type = ITEM_STANDARD,
                        const void* data = nullptr, const char* helpText = nullptr,
                        menu_item_hook target = nullptr);

// Appends an item that opens the submenu; without it (or memory) none, and
// the submenu is deleted.
MenuItem* add_submenu_item(Menu* menu, const char* label, Menu* submenu);

// The main menu, set while the boot menu runs.
extern Menu* sMainMenu;

Menu* add_boot_volume_menu();
Menu* add_debug_menu();

// Appends to the options the boot menu hands to the kernel; false when
// memory ran out (the text is then unchanged).
bool append_safe_mode_options(const char* text, size_t length);

#endif
