// orvia-boot boot --menu: the terminal the loader's boot menu is used on.
#ifndef ORVIA_BOOT_MENU_TERMINAL_H
#define ORVIA_BOOT_MENU_TERMINAL_H

#include "firmware/Machine.h"

namespace orvia_boot
{

// Keys come from standard input; the screen goes to standard output, or to
// standard error while the output (the report) is redirected.
struct MenuTerminal {
    int input;
    int output;
};

// This process's terminal; without one, a CLI::ValidationError for --menu.
MenuTerminal menu_terminal();

// The simulated text console takes the terminal's size; a terminal smaller
// than a UEFI console is a CLI::ValidationError for --menu.
void fit_console(const MenuTerminal& terminal, sim::MachineOptions& options);

} // namespace orvia_boot

#endif
