// Keys: the menu's key reader and the keys held at start.
#include "loader/boot_phases.h"
#include "loader/boot_state.h"
#include "loader/console.h"
#include "loader/platform.h"
#include "platform/efi/boot_keys.h"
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

namespace
{

const int kBootKeyReads = 3;
// In the firmware's 100 ns units.
const uint64 kBootKeyInterval = 1000000;

// Written by the timer's notification, which on a PC interrupts the loader
// anywhere: hence volatile.
struct boot_key_window {
    efi_event timer;
    // Signalled when the window is over.
    efi_event over;
    volatile bool open;
    volatile int reads;
    volatile uint32 options;
    // Only the first wait is the loader's; later ones return at once.
    bool waited;
};

BootState<boot_key_window> sWindow;

// One read; true when it closes the window.
bool read_boot_key()
{
    efi_simple_text_input_protocol* conIn = kSystemTable->ConIn;
    sWindow->reads = sWindow->reads + 1;
    efi_input_key key;
    if (conIn->ReadKeyStroke(conIn, &key) == EFI_SUCCESS) {
        // Any other key is consumed and ignored.
        if (key.UnicodeChar == 0 && key.ScanCode == SCAN_ESC)
            sWindow->options = BOOT_OPTION_TEXT_CONSOLE;
        else if (key.UnicodeChar == ' ')
            sWindow->options = BOOT_OPTION_SHOW_MENU;
    }
    return sWindow->options != 0 || sWindow->reads == kBootKeyReads;
}

void EFIAPI on_boot_key_timer(efi_event, void*)
{
    // A tick that was pending when the window closed.
    if (!sWindow->open || !read_boot_key())
        return;
    sWindow->open = false;
    firmware_set_timer(sWindow->timer, TimerCancel, 0);
    firmware_signal_event(sWindow->over);
}

bool open_window()
{
    if (firmware_create_timer(on_boot_key_timer, &sWindow->timer) != STATUS_OK)
        return false;
    if (firmware_create_event(&sWindow->over) == STATUS_OK) {
        sWindow->open = true;
        if (firmware_set_timer(sWindow->timer, TimerPeriodic, kBootKeyInterval) == STATUS_OK)
            return true;
        sWindow->open = false;
        firmware_close_event(sWindow->over);
    }
    firmware_close_event(sWindow->timer);
    sWindow->timer = nullptr;
    sWindow->over = nullptr;
    return false;
}

} // namespace

void boot_keys_start()
{
    *sWindow = {};
    if (open_window())
        return;
    do
        firmware_stall(kBootKeyInterval / 10);
    while (!read_boot_key());
}

bool platform_boot_options_pending()
{
    return sWindow->open;
}

uint32 boot_keys_wait()
{
    if (sWindow->waited)
        return sWindow->options;
    if (sWindow->over != nullptr) {
        firmware_wait_for_event(sWindow->over);
        firmware_close_event(sWindow->timer);
        firmware_close_event(sWindow->over);
        sWindow->timer = nullptr;
        sWindow->over = nullptr;
    }
    sWindow->waited = true;
    boot_phase_end(BOOT_PHASE_BOOT_KEYS);
    return sWindow->options;
}
