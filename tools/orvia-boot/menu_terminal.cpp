/*
 * Picks the two descriptors the boot menu talks through, then copies that terminal's size into the
 * machine options. Both steps refuse an unusable terminal by throwing, so a caller that gets past
 * them can go on to start the menu.
 */
#include "menu_terminal.h"

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "host/TerminalConsole.h"

namespace orvia_boot
{

MenuTerminal menu_terminal()
{
    if (!isatty(STDIN_FILENO))
        throw CLI::ValidationError("--menu", "the boot menu needs a terminal on standard input");
    if (isatty(STDOUT_FILENO))
        return {STDIN_FILENO, STDOUT_FILENO};
    if (isatty(STDERR_FILENO))
        return {STDIN_FILENO, STDERR_FILENO};
    throw CLI::ValidationError("--menu", "the boot menu needs a terminal on standard output or "
                                         "standard error to be shown on");
}

void fit_console(const MenuTerminal& terminal, sim::MachineOptions& options)
{
    // A UEFI console's first text mode is 80 by 25: none is smaller.
    int columns, rows;
    // A size that can't be read is no error: the options keep the columns and rows they came with.
    if (!host::terminal_size(terminal.output, &columns, &rows))
        return;
    // Either dimension alone is enough to refuse: 200 by 24 throws, 80 by 25 passes.
    if (columns < 80 || rows < 25)
        throw CLI::ValidationError("--menu", "the boot menu needs a terminal of at least 80 "
                                             "columns and 25 rows, this one has " +
                                                 std::to_string(columns) + " and " +
                                                 std::to_string(rows));
    options.columns = columns;
    options.rows = rows;
}

} // namespace orvia_boot
