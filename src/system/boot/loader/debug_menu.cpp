// The debug menu: debug output options, the logs in the pager, and saving
// the previous session's log to a FAT volume.
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "loader/RootFileSystem.h"
#include "loader/boot_menus.h"
#include "loader/console.h"
#include "loader/debug.h"
#include "loader/kernel_args.h"
#include "loader/menu.h"
#include "loader/pager.h"
#include "loader/partitions.h"
#include "loader/platform.h"
#include "loader/ring_buffer.h"
#include "loader/user_menu.h"

namespace
{

// Shared by the entries of the save menu, including the disabled one shown when no volume
// qualifies.
const char* const kSaveSyslogHelp = "Currently only FAT32 volumes are supported. Newly plugged in "
                                    "removable devices are only recognized after rebooting.";

// The previous session's log is a ring buffer reached through the kernel arguments. The result may
// be null, so callers check it or rely on previous_syslog_present() having been true when the menu
// was built.
const ring_buffer* previous_syslog()
{
    return (const ring_buffer*)gKernelArgs.debug_log.Pointer();
}

// An empty ring buffer counts as no log, which keeps the entries for saving and displaying it out
// of the debug menu.
bool previous_syslog_present()
{
    const ring_buffer* buffer = previous_syslog();
    return buffer != nullptr && ring_buffer_readable(buffer) > 0;
}

// Copies the item's mark into the kernel arguments. add_debug_menu() does the reverse when it
// builds the item, so the two agree from the start.
bool debug_menu_toggle_debug_syslog(Menu*, MenuItem* item)
{
    gKernelArgs.debug_syslog_enabled = item->IsMarked();
    return true;
}

bool debug_menu_toggle_previous_debug_syslog(Menu*, MenuItem* item)
{
    gKernelArgs.save_previous_syslog = item->IsMarked() ? 1 : 0;
    return true;
}

// Shows the loader's own log in the pager. With no buffer, or one of zero capacity, it returns
// without opening the pager.
bool debug_menu_display_current_log(Menu*, MenuItem*)
{
    size_t capacity;
    char* buffer = platform_debug_get_log_buffer(&capacity);
    if (buffer == nullptr || capacity == 0)
        return true;
    // strnlen() bounds the text by the capacity, so a log that fills its buffer without a
    // terminating NUL is not read past the end.
    pager(DebugLogTextSource(buffer, strnlen(buffer, capacity)));
    return true;
}

bool debug_menu_display_previous_syslog(Menu*, MenuItem*)
{
    if (const ring_buffer* buffer = previous_syslog())
        pager(PreviousSyslogTextSource(buffer));
    return true;
}

// Reads one line from the user and appends it to the safe mode options. Empty input changes
// nothing.
bool debug_menu_add_advanced_option(Menu* menu, MenuItem* item)
{
    char buffer[256];
    // One byte is held back for the newline. With 255 characters typed, the newline lands in
    // buffer[255], the last element.
    size_t length = platform_get_user_input_text(menu, item, buffer, sizeof(buffer) - 1);
    if (length == 0)
        return true;
    // The newline ends the option and may replace a terminating NUL. That is fine here because the
    // length is passed along explicitly.
    buffer[length] = '\n';
    if (!append_safe_mode_options(buffer, length + 1))
        dprintf("debug_menu_add_advanced_option(): failed to append option to buffer\n");
    return true;
}

// Writes the previous session's log into the volume's root under the first
// free name.
void save_previous_syslog(Directory* volume)
{
    // A name such as "SYSLOG00.TXT" takes 12 characters and the NUL, so 16 bytes are enough.
    char name[16];
    bool found = false;
    // Tries SYSLOG00.TXT up to SYSLOG98.TXT. The loop stops at the first name the lookup does not
    // find, and name still holds it afterwards. With 00 and 01 taken, for example, the log goes to
    // SYSLOG02.TXT.
    for (int32 i = 0; i < 99 && !found; i++) {
        snprintf(name, sizeof(name), "SYSLOG%02d.TXT", (int)i);
        Node* node = volume->LookupDontTraverse(name);
        // A successful lookup returns a reference, which has to be given back even though only the
        // node's existence matters.
        if (node != nullptr)
            node->Release();
        else
            found = true;
    }
    if (!found) {
        boot::printf("Failed to find an unused name for the syslog file!\n");
        return;
    }

    boot::printf("Writing syslog to file \"%s\" ...\n", name);
    // O_EXCL together with O_CREAT asks for a new file, so that an existing log is not
    // overwritten.
    int fd = boot::open_from(volume, name, O_RDWR | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        boot::printf("Failed to create syslog file!\n");
        return;
    }

    const ring_buffer* buffer = previous_syslog();
    // The readable data of a ring buffer can wrap around its end, so it may come in two pieces.
    // Writing them in order gives the log as one continuous text.
    boot::iovec vecs[2];
    int32 count = ring_buffer_get_vecs(buffer, vecs);
    size_t readable = ring_buffer_readable(buffer);
    ssize_t written = count > 0 ? boot::writev(fd, vecs, count) : 0;
    boot::close(fd);
    // writev() may return a short count without an error, for instance on a full volume. Success
    // is therefore reported only if the count equals the readable size.
    if (written < 0 || (size_t)written != readable)
        boot::printf("Failed to write to the syslog file \"%s\"!\n", name);
    else
        boot::printf("Successfully wrote syslog file.\n");
}

// Runs the save on a cleared screen and waits for a key, so that the result can be read before the
// menu is drawn again. The volume is the item's data, set in add_save_debug_syslog_menu().
bool debug_menu_save_previous_syslog(Menu*, MenuItem* item)
{
    console_clear_screen();
    save_previous_syslog((Directory*)item->Data());
    boot::printf("\nPress any key to continue\n");
    console_wait_for_key();
    return true;
}

// Builds one entry for each FAT32 volume found in the root directory. Each entry carries its
// volume as data for debug_menu_save_previous_syslog().
Menu* add_save_debug_syslog_menu()
{
    Menu* menu = new (std::nothrow) Menu(MENU_STANDARD, "Save syslog to volume ...");
    if (menu == nullptr)
        return nullptr;

    int32 count = 0;
    void* cookie;
    if (gRoot->Open(&cookie, O_RDONLY) == STATUS_OK) {
        // The root directory hands out its volumes without a reference.
        Node* node;
        while (gRoot->GetNextNode(cookie, &node) == STATUS_OK) {
            Directory* volume = static_cast<Directory*>(node);
            boot::Partition* partition;
            // A volume without a partition, or one whose content type is unknown, is passed over
            // like one with another file system.
            if (gRoot->GetPartitionFor(volume, &partition) != STATUS_OK ||
                partition->content_type == nullptr ||
                strcmp(partition->content_type, "FAT32 Filesystem") != 0)
                continue;

            char label[256];
            if (volume->GetName(label, sizeof(label)) != STATUS_OK)
                strlcpy(label, "unnamed", sizeof(label));
            char offset[32];
            char size[32];
            size_to_string(partition->offset, offset, sizeof(offset));
            size_to_string(partition->size, size, sizeof(size));
            // The partition details are appended behind the volume name in the same buffer. The
            // size passed is what remains of the 256 bytes, so a long name shortens the details
            // and does not overrun the buffer.
            size_t length = strlen(label);
            snprintf(label + length, sizeof(label) - length, " (%s, offset %s, size %s)",
                     partition->content_type, offset, size);

            if (add_menu_item(menu, label, ITEM_NO_CHOICE, volume, kSaveSyslogHelp,
                              debug_menu_save_previous_syslog) != nullptr)
                count++;
        }
        gRoot->Close(cookie);
    }

    // The disabled entry explains the empty list. It also appears if volumes were found but none
    // of their items could be created.
    if (count == 0) {
        if (MenuItem* item = add_menu_item(menu, "No supported volumes found", ITEM_NO_CHOICE,
                                           nullptr, kSaveSyslogHelp))
            item->SetEnabled(false);
    }

    menu->AddSeparatorItem();
    add_menu_item(menu, "Return to debug menu", ITEM_STANDARD, nullptr, kSaveSyslogHelp);
    return menu;
}

} // namespace

Menu* add_debug_menu()
{
    Menu* menu = new (std::nothrow) Menu(MENU_STANDARD, "Debug Options");
    if (menu == nullptr)
        return nullptr;

    // Only the presence of a log matters here, so no capacity is asked for. The buffer itself is
    // fetched again when the log is displayed.
    bool currentLogPresent = platform_debug_get_log_buffer(nullptr) != nullptr;
    bool previousLogPresent = previous_syslog_present();

    // This item and the next two carry an option name as their data and have no callback, unlike
    // the syslog items below, which write to the kernel arguments themselves.
    add_menu_item(menu, "Enable serial debug output", ITEM_MARKABLE, "serial_debug_output",
                  "Turns on forwarding the syslog output to the serial interface (default: "
                  "115200, 8N1).");
    add_menu_item(menu, "Enable on screen debug output", ITEM_MARKABLE, "debug_screen",
                  "Displays debug output on screen while the system is booting, instead of the "
                  "normal boot logo.");
    add_menu_item(menu, "Disable on screen paging", ITEM_MARKABLE, "disable_onscreen_paging",
                  "Disables paging when on screen debug output is enabled.");

    MenuItem* item = add_menu_item(menu, "Enable debug syslog", ITEM_MARKABLE, nullptr,
                                   "Enables a special in-memory syslog buffer for this session "
                                   "that the boot loader will be able to access after rebooting.",
                                   debug_menu_toggle_debug_syslog);
    // The mark is set from the current value, so opening the menu shows the setting in force.
    if (item != nullptr)
        item->SetMarked(gKernelArgs.debug_syslog_enabled != 0);

    if (previousLogPresent) {
        item = add_menu_item(menu, "Save syslog from previous session during boot", ITEM_MARKABLE,
                             nullptr,
                             "Saves the syslog from the previous Orvia session to "
                             "/var/log/previous_syslog when booting.",
                             debug_menu_toggle_previous_debug_syslog);
        if (item != nullptr)
            item->SetMarked(gKernelArgs.save_previous_syslog != 0);
    }

    // The separator is added only if at least one of the log entries will follow it.
    if (currentLogPresent || previousLogPresent)
        menu->AddSeparatorItem();
    if (currentLogPresent) {
        add_menu_item(menu, "Display current boot loader log", ITEM_NO_CHOICE, nullptr,
                      "Displays the debug info the boot loader has logged.",
                      debug_menu_display_current_log);
    }
    if (previousLogPresent) {
        add_menu_item(menu, "Display syslog from previous session", ITEM_NO_CHOICE, nullptr,
                      "Displays the syslog from the previous Orvia session.",
                      debug_menu_display_previous_syslog);
        // The volumes are collected while the debug menu is being built and not when the entry is
        // opened.
        MenuItem* saveItem = add_submenu_item(menu, "Save syslog from previous session",
                                              add_save_debug_syslog_menu());
        if (saveItem != nullptr) {
            saveItem->SetHelpText("Saves the syslog from the previous Orvia session to disk. "
                                  "Currently only FAT32 volumes are supported.");
        }
    }

    menu->AddSeparatorItem();
    add_menu_item(menu, "Add advanced debug option", ITEM_NO_CHOICE, nullptr,
                  "Allows advanced debugging options to be entered directly.",
                  debug_menu_add_advanced_option);
    menu->AddSeparatorItem();
    add_menu_item(menu, "Return to main menu");
    return menu;
}
