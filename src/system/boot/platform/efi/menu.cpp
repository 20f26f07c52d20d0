// The EFI console is a plain text console: the menu hooks use the generic
// text menu.
#include "loader/generic_text_menu.h"
#include "loader/platform.h"

void platform_run_menu(Menu* menu)
{
    platform_generic_run_text_menu(menu);
}

void platform_update_menu_item(Menu* menu, MenuItem* item)
{
    platform_generic_update_text_menu_item(menu, item);
}

size_t platform_get_user_input_text(Menu* menu, MenuItem* item, char* buffer, size_t bufferSize)
{
    return platform_generic_get_user_input_text(menu, item, buffer, bufferSize);
}
