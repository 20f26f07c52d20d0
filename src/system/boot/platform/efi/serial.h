// The serial debug line: the firmware's serial I/O protocol while the boot
// services run, the PC's first UART after them.
#ifndef PLATFORM_EFI_SERIAL_H
#define PLATFORM_EFI_SERIAL_H

#include <stddef.h>

void serial_init();
void serial_enable();
void serial_disable();
void serial_puts(const char* text, size_t length);
void serial_switch_to_legacy();

#endif
