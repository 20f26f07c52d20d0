#include "loader/user_menu.h"

#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "loader/BlocklistMenu.h"
#include "loader/BootVolume.h"
#include "loader/PathBlocklist.h"
#include "loader/boot_menus.h"
#include "loader/debug.h"
#include "loader/load_kernel.h"
#include "loader/menu.h"
#include "loader/platform.h"
#include "loader/read_errors.h"
#include "loader/safemode.h"

Menu* sMainMenu = nullptr;

namespace
{

// The options of every run of the menu; the kernel is given all of them.
struct OptionsBuffer {
    // Null until the first append; from then on a terminated string.
    char* data;
    // Does not count the terminator, so it stays below `capacity` once there is a buffer.
    size_t length;
    size_t capacity;
};

OptionsBuffer sSafeModeOptionsBuffer = {nullptr, 0, 0};

bool user_menu_reboot(Menu*, MenuItem*)
{
    // The return below is reached only if the platform comes back from this call.
    platform_exit();
    return true;
}

Menu* add_safe_mode_menu()
{
    Menu* menu = new (std::nothrow) Menu(MENU_SAFE_MODE, "Safe Mode Options");
    if (menu == nullptr)
        return nullptr;

    // The data of an item is the option name that apply_safe_mode_options writes: marking this one
    // adds the line "safemode true".
    add_menu_item(
        menu, "Safe mode", ITEM_MARKABLE, "safemode",
        "Puts the system into safe mode. This can be enabled independently from the other "
        "options.");
    add_menu_item(menu, "Disable user add-ons", ITEM_MARKABLE, "disable_user_addons",
                  "Prevents all user installed add-ons from being loaded. Only the add-ons in the "
                  "system directory will be used.");
    add_menu_item(menu, "Disable IDE DMA", ITEM_MARKABLE, "disable_ide_dma",
                  "Disables IDE DMA, increasing IDE compatibility at the expense of performance.");
    // apply_boot_settings asks for the same option name, so the two strings have to change
    // together.
    add_menu_item(
        menu, "Ignore memory beyond 4 GiB", ITEM_MARKABLE, "4gb_memory_limit",
        "Ignores all memory beyond the 4 GiB address limit, overriding the setting in the "
        "kernel settings file.");

    // Platform items join the same menu, so marked ones that carry data are written out like those
    // above.
    platform_add_menus(menu);

    menu->AddSeparatorItem();
    BlocklistRootMenu* blocklistMenu = new (std::nothrow) BlocklistRootMenu();
    if (blocklistMenu != nullptr) {
        MenuItem* item = new (std::nothrow) MenuItem("Disable system components", blocklistMenu);
        if (item == nullptr) {
            // No item took the submenu over, so it has to be deleted here.
            delete blocklistMenu;
        } else {
            // Set only once an item holds the submenu; otherwise the pointer would outlast the
            // object deleted above.
            sBlocklistRootMenu = blocklistMenu;
            item->SetHelpText("Allows to select system files that shall be ignored. Useful e.g. "
                              "to disable drivers temporarily.");
            menu->AddItem(item);
        }
    }

    menu->AddSeparatorItem();
    add_menu_item(menu, "Return to main menu");
    return menu;
}

// Visits the direct items of the menu, not those of its submenus. The data of a marked item must
// be a C string, since it is printed as the option name.
void apply_safe_mode_options(Menu* menu)
{
    for (MenuItem* item = menu->FirstItem(); item != nullptr; item = Menu::NextItem(item)) {
        if (item->Type() == ITEM_SEPARATOR || !item->IsMarked() || item->Data() == nullptr)
            continue;
        char line[256];
        // snprintf returns the length it would have needed, so an option that does not fit is left
        // out whole instead of cut. With " true\n" and the terminator, a name may have up to 249
        // characters.
        int length = snprintf(line, sizeof(line), "%s true\n", (const char*)item->Data());
        if (length < 0 || (size_t)length >= sizeof(line) ||
            !append_safe_mode_options(line, length)) {
            dprintf("apply_safe_mode_options(): failed to append option to buffer\n");
        }
    }
}

// `name` is the complete opening line, with brace and newline; the closing brace is added here.
bool append_blocklist_block(const char* name)
{
    bool ok = append_safe_mode_options(name, strlen(name));
    for (BlockedPath* path = sPathBlocklist->Head(); path != nullptr; path = path->Next()) {
        // The append stands left of &&, so it runs even after an earlier failure, and the block
        // still gets its closing line where memory allows.
        ok = append_safe_mode_options(path->Path(), path->Length()) && ok;
        ok = append_safe_mode_options("\n", 1) && ok;
    }
    return append_safe_mode_options("}\n", 2) && ok;
}

void apply_path_blocklist()
{
    if (sPathBlocklist->Head() == nullptr)
        return;
    // The same paths are written twice, once under each block name. An empty list writes neither
    // block.
    bool ok = append_blocklist_block("BlockedEntries {\n");
    ok = append_blocklist_block("EntryBlacklist {\n") && ok;
    if (!ok)
        dprintf("apply_safe_mode_options(): failed to append path blocklist to buffer\n");
}

char sFailureHelp[256];

// The kernel that did not load and the disk read that failed, as far as
// they happened; null when neither did.
const char* failure_help_text()
{
    const char* kernel = kernel_load_failure();
    const char* disk = read_errors_text();
    if (kernel == nullptr || disk == nullptr)
        return kernel != nullptr ? kernel : disk;
    snprintf(sFailureHelp, sizeof(sFailureHelp), "%s %s.", kernel, disk);
    return sFailureHelp;
}

} // namespace

// Returns null when memory runs out, so a caller that wants to change the item further has to
// check the result.
MenuItem* add_menu_item(Menu* menu, const char* label, menu_item_type type, const void* data,
                        const char* helpText, menu_item_hook target)
{
    MenuItem* item = new (std::nothrow) MenuItem(label);
    if (item == nullptr)
        return nullptr;
    item->SetType(type);
    item->SetData(data);
    item->SetHelpText(helpText);
    item->SetTarget(target);
    menu->AddItem(item);
    return item;
}

MenuItem* add_submenu_item(Menu* menu, const char* label, Menu* submenu)
{
    // A null submenu is one that could not be built; its entry is left out and the other entries
    // still appear.
    if (submenu == nullptr)
        return nullptr;
    MenuItem* item = new (std::nothrow) MenuItem(label, submenu);
    if (item == nullptr) {
        delete submenu;
        return nullptr;
    }
    menu->AddItem(item);
    return item;
}

bool append_safe_mode_options(const char* text, size_t length)
{
    OptionsBuffer& buffer = sSafeModeOptionsBuffer;
    // Equality also grows the buffer, to keep a byte for the terminator: length 30 plus 2 new
    // bytes in a capacity of 32 leads to 64.
    if (buffer.length + length >= buffer.capacity) {
        size_t capacity = buffer.capacity > 32 ? buffer.capacity : 32;
        while (capacity <= buffer.length + length)
            capacity *= 2;
        // The result goes into its own variable because realloc leaves the old block valid on
        // failure; the text collected so far then survives.
        char* data = (char*)realloc(buffer.data, capacity);
        if (data == nullptr)
            return false;
        buffer.data = data;
        buffer.capacity = capacity;
    }
    memcpy(buffer.data + buffer.length, text, length);
    buffer.length += length;
    buffer.data[buffer.length] = '\0';
    return true;
}

void update_continue_booting_menu_item(status_t status)
{
    if (sMainMenu == nullptr || sMainMenu->CountItems() == 0)
        return;
    MenuItem* item = sMainMenu->ItemAt(sMainMenu->CountItems() - 1);

    // The shortcut goes with the item's being enabled: "b" continues
    // wherever the item can be chosen, and never leaves the menu when not.
    if (status == STATUS_OK) {
        item->SetLabel("Continue booting");
        item->SetEnabled(true);
        item->SetShortcut('b');
        item->Select(true);
    } else {
        char label[128];
        snprintf(label, sizeof(label), "Cannot continue booting (%s)", boot::strerror(status));
        item->SetLabel(label);
        item->SetEnabled(false);
        item->SetShortcut(0);
    }
}

status_t user_menu(BootVolume& bootVolume, PathBlocklist& blocklist)
{
    Menu* menu = new (std::nothrow) Menu(MENU_MAIN);
    if (menu == nullptr)
        return STATUS_OK;
    sMainMenu = menu;
    sBootVolume = &bootVolume;
    sPathBlocklist = &blocklist;

    Menu* bootVolumeMenu = add_boot_volume_menu();
    Menu* safeModeMenu = add_safe_mode_menu();
    Menu* debugMenu = add_debug_menu();

    add_submenu_item(menu, "Select boot volume", bootVolumeMenu);
    add_submenu_item(menu, "Select safe mode options", safeModeMenu);
    add_submenu_item(menu, "Select debug options", debugMenu);
    platform_add_menus(menu);
    menu->AddSeparatorItem();

    if (MenuItem* item = add_menu_item(menu, "Reboot")) {
        item->SetTarget(user_menu_reboot);
        item->SetShortcut('r');
    }

    if (bootVolume.RootDirectory() != nullptr) {
        if (MenuItem* item = add_menu_item(menu, "Continue booting"))
            item->SetShortcut('b');
    } else {
        if (MenuItem* item =
                add_menu_item(menu, "Cannot continue booting (Boot volume is not valid)"))
            item->SetEnabled(false);
        if (MenuItem* first = menu->ItemAt(0))
            first->Select(true);
    }
    // The menu opens on its first item; a disabled item could not show why
    // booting stopped, the first one's help line does.
    if (MenuItem* first = menu->ItemAt(0))
        first->SetHelpText(failure_help_text());

    platform_run_menu(menu);

    if (safeModeMenu != nullptr)
        apply_safe_mode_options(safeModeMenu);
    if (debugMenu != nullptr)
        apply_safe_mode_options(debugMenu);
    apply_path_blocklist();
    add_safe_mode_settings(sSafeModeOptionsBuffer.data != nullptr ? sSafeModeOptionsBuffer.data
                                                                  : "");

    delete menu;
    sMainMenu = nullptr;
    sBootVolume = nullptr;
    sPathBlocklist = nullptr;
    sBlocklistRootMenu = nullptr;
    return STATUS_OK;
}
