// The EFI console is a plain text console: the menu hooks use the generic
// text menu. The platform adds its own entries to the boot menu.
#include <new>

#include "loader/boot_menus.h"
#include "loader/generic_text_menu.h"
#include "loader/platform.h"
#include "platform/efi/smp.h"
#include "platform/efi/video.h"

// Called with a menu to extend; the type decides what is added, and other types are left as they
// are.
void platform_add_menus(Menu* menu)
{
    switch (menu->Type()) {
    case MENU_MAIN:
        // Without a video mode menu the main menu simply gets no such entry.
        if (Menu* modes = video_mode_menu()) {
            MenuItem* item = new (std::nothrow) MenuItem("Select video mode", modes);
            // No item has taken the mode menu at this point, so it has to be deleted here or it
            // would leak.
            if (item == nullptr) {
                delete modes;
                break;
            }
            // Choosing an entry ends in video_mode_hook.
            item->SetTarget(video_mode_hook);
            item->SetShortcut('v');
            menu->AddItem(item);
        }
        break;
    case MENU_SAFE_MODE:
        // The last two strings are the name of the setting that the mark stands for and the help
        // text.
        add_menu_item(menu, "Use fail-safe graphics driver", ITEM_MARKABLE, "fail_safe_video_mode",
                      "The system will use VESA mode and won't try to use any video "
                      "graphics drivers.");
        // The processor entries are added between the graphics and the ACPI entry, so the call
        // order sets the order in the menu.
        smp_add_safemode_menus(menu);
        add_menu_item(menu, "Disable ACPI", ITEM_MARKABLE, "disable_acpi",
                      "Disables Advanced Configuration and Power Interface hardware "
                      "support, overriding the ACPI setting in the kernel settings file.");
        break;
    default:
        break;
    }
}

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
