// Keys: the menu's key reader and the keys held at start.
#include "loader/console.h"
#include "loader/platform.h"
#include "platform/efi/efi_platform.h"
#include "platform/efi/firmware_calls.h"

namespace
{

// Indexed by scan code - 1, in the firmware's order (right comes before
// left there).
const int kScanCodeKeys[23] = {
    CONSOLE_KEY_UP,
    CONSOLE_KEY_DOWN,
    CONSOLE_KEY_RIGHT,
    CONSOLE_KEY_LEFT,
    CONSOLE_KEY_HOME,
    CONSOLE_KEY_END,
    0, // insert
    0, // delete
    CONSOLE_KEY_PAGE_UP,
    CONSOLE_KEY_PAGE_DOWN,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0, // F1 to F12
    CONSOLE_KEY_ESCAPE,
};

} // namespace

int console_wait_for_key()
{
    efi_simple_text_input_protocol* conIn = kSystemTable->ConIn;
    // A failing read leaves a key without character and scan code: 0.
    efi_input_key key = {0, 0};
    efi_status status;
    do {
        firmware_wait_for_event(conIn->WaitForKey);
        status = conIn->ReadKeyStroke(conIn, &key);
    } while (status == EFI_NOT_READY);

    if (key.UnicodeChar != 0)
        return key.UnicodeChar;
    if (key.ScanCode >= 1 && key.ScanCode <= 23)
        return kScanCodeKeys[key.ScanCode - 1];
    return 0;
}

uint32 console_check_boot_keys()
{
    efi_simple_text_input_protocol* conIn = kSystemTable->ConIn;
    for (int attempt = 0; attempt < 3; attempt++) {
        firmware_stall(100000);

        efi_input_key key;
        if (conIn->ReadKeyStroke(conIn, &key) != EFI_SUCCESS)
            continue;
        if (key.UnicodeChar == 0 && key.ScanCode == SCAN_ESC)
            return BOOT_OPTION_TEXT_CONSOLE;
        if (key.UnicodeChar == ' ')
            return BOOT_OPTION_SHOW_MENU;
    }
    return 0;
}
