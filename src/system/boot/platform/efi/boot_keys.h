// The keys held at start: read three times, 100 ms apart from the start of
// the window, by a timer while the loader goes on with the work that does not
// depend on them. Escape keeps the text console, the space bar asks for the
// menu; the first of them read closes the window.
#ifndef PLATFORM_EFI_BOOT_KEYS_H
#define PLATFORM_EFI_BOOT_KEYS_H

#include "support/SupportDefs.h"

// Opens the window; without timer events the three reads are made here, one
// after the other.
void boot_keys_start();
// Waits until the window is over and returns the boot option bits it found;
// 0 when no window was opened.
uint32 boot_keys_wait();

#endif
