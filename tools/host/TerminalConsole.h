// Shows a simulated text console on the terminal and feeds it the keys typed
// there, so that a person can use the loader's screens without firmware.
#ifndef HOST_TERMINAL_CONSOLE_H
#define HOST_TERMINAL_CONSOLE_H

#include <string>

#include <termios.h>

namespace sim
{
class TextConsole;
}

namespace host
{

// The console's cells as ANSI text: colours, characters, cursor.
std::string render_ansi(const sim::TextConsole& console);

class TerminalConsole
{
public:
    // Switches the terminal to raw input and an alternate screen; the
    // destructor restores it.
    TerminalConsole(sim::TextConsole& console, int inputFd, int outputFd);
    ~TerminalConsole();
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    // Ctrl-C ends the run: no key is pushed, so the simulation halts.
    static constexpr char kQuitKey = 0x03;

private:
    void _ShowAndReadKeys();

    sim::TextConsole& fConsole;
    int fInput;
    int fOutput;
    bool fRestore;
    struct termios fSavedMode;
};

// The size of the terminal, or false when it has none.
bool terminal_size(int fd, int* columns, int* rows);

} // namespace host

#endif
