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
    int columns, rows;
    if (host::terminal_size(terminal.output, &columns, &rows)) {
        options.columns = columns;
        options.rows = rows;
    }
}

} // namespace orvia_boot
