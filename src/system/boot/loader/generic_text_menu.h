// The full-screen text menu on the console: drawing, the key loop and the
// line input. Platforms with a text console forward their menu hooks here.
#ifndef LOADER_GENERIC_TEXT_MENU_H
#define LOADER_GENERIC_TEXT_MENU_H

#include "support/SupportDefs.h"

class Menu;
class MenuItem;

void platform_generic_run_text_menu(Menu* menu);
void platform_generic_update_text_menu_item(Menu* menu, MenuItem* item);
// Edits one line in place of the item's row; returns the length of the text
// when the user pressed Enter, 0 otherwise. The buffer holds the text,
// zero-terminated.
size_t platform_generic_get_user_input_text(Menu* menu, MenuItem* item, char* buffer,
                                            size_t bufferSize);

#endif
