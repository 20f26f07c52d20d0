// Shows a simulated text console on the terminal and feeds it the keys typed
// there, so that a person can use the loader's screens without firmware.
#ifndef HOST_TERMINAL_CONSOLE_H
#define HOST_TERMINAL_CONSOLE_H

#include <signal.h>
#include <termios.h>

#include <string>

#include "firmware/Halt.h"

namespace sim
{
class TextConsole;
}

namespace host
{

// The console's cells as ANSI text: colours, characters, cursor.
std::string render_ansi(const sim::TextConsole& console);

// Thrown out of the loader's wait for a key when the person at the terminal
// ends the run (Ctrl-C) or the terminal's input ends.
struct TerminalClosed : sim::MachineHalted {
};

class TerminalConsole
{
public:
    // Switches the terminal to raw input and an alternate screen; the
    // destructor restores it, and so does SIGINT, SIGTERM or SIGHUP before
    // it ends the program. One at a time.
    TerminalConsole(sim::TextConsole& console, int inputFd, int outputFd);
    ~TerminalConsole();
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    // Ctrl-C ends the run with TerminalClosed.
    static constexpr char kQuitKey = 0x03;

private:
    void _ShowAndReadKeys();

    sim::TextConsole& fConsole;
    int fInput;
    int fOutput;
    struct sigaction fSavedActions[3];
};

// The size of the terminal, or false when it has none.
bool terminal_size(int fd, int* columns, int* rows);

} // namespace host

#endif
