/*
 * Draws a simulated console on a real terminal and turns typed bytes into firmware keys. The work
 * happens inside the console's key wait: the constructor installs a hook there, and each wait
 * draws the whole screen, reads bytes, decodes them and pushes the resulting keys. The terminal's
 * saved mode and descriptors live in file-level variables, because a signal handler has no object
 * to ask. Destructor and handler share one restore function, which clears these variables so that
 * a second call does nothing.
 */
#include "host/TerminalConsole.h"

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <iterator>

#include "firmware/TextConsole.h"
#include "host/TerminalKeys.h"

namespace host
{

namespace
{

// Firmware colour numbers in the order of the ANSI palette.
const int kAnsiColor[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

// Palette numbers 0 to 7 use the codes from 30 (text) and 40 (background), 8 to 15 the bright ones
// from 90 and 100. Foreground 1 maps to 4 and background 12 to 9, which gives "34;101".
void append_color(std::string& out, int foreground, int background)
{
    int fg = kAnsiColor[foreground];
    int bg = kAnsiColor[background];
    out += "\x1b[" + std::to_string(fg < 8 ? 30 + fg : 90 + fg - 8) + ";" +
           std::to_string(bg < 8 ? 40 + bg : 100 + bg - 8) + "m";
}

// What the signal handler needs to give the terminal back: set while a
// TerminalConsole exists.
int sInput = -1;
// -1 means there is no screen to leave.
int sOutput = -1;
// True only while the terminal is in raw mode, so sSavedMode is not applied when it was never
// filled or the switch failed.
bool sRestoreMode = false;
struct termios sSavedMode;

// fSavedActions in the class has one slot for each of these; the two must grow together.
const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
const char kLeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// Only async-signal-safe calls: the signal handler uses it too.
void restore_terminal()
{
    // The screen is left before the mode changes; TCSAFLUSH then waits until that output is sent
    // and drops input not yet read.
    if (sOutput >= 0) {
        ssize_t written = write(sOutput, kLeaveScreen, sizeof(kLeaveScreen) - 1);
        (void)written;
    }
    if (sRestoreMode)
        tcsetattr(sInput, TCSAFLUSH, &sSavedMode);
    sRestoreMode = false;
    sOutput = -1;
}

void restore_and_end(int signal)
{
    restore_terminal();
    // Raising the signal again, with its default action back in force, lets the parent process see
    // which signal ended the program.
    raise(signal);
}

// Continues after short writes; an error drops the rest of the text.
void write_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written <= 0)
            return;
        done += written;
    }
}

} // namespace

std::string render_ansi(const sim::TextConsole& console)
{
    std::string out = "\x1b[?25l\x1b[H";
    // -1 stands for no colour sent yet. The value carries over from row to row, so a colour
    // sequence is sent only where the attribute changes.
    int attribute = -1;
    for (int32_t row = 0; row < console.Rows(); row++) {
        // Terminal positions count from 1. Moving to each row explicitly makes the picture
        // independent of how the terminal wraps a full line.
        out += "\x1b[" + std::to_string(row + 1) + ";1H";
        for (int32_t column = 0; column < console.Columns(); column++) {
            const sim::Cell& cell = console.At(column, row);
            if (cell.attribute != attribute) {
                attribute = cell.attribute;
                append_color(out, cell.Foreground(), cell.Background());
            }
            sim::append_utf8(out, cell.character);
        }
    }
    out += "\x1b[0m\x1b[" + std::to_string(console.CursorRow() + 1) + ";" +
           std::to_string(console.CursorColumn() + 1) + "H";
    if (console.CursorVisible())
        out += "\x1b[?25h";
    return out;
}

bool terminal_size(int fd, int* columns, int* rows)
{
    // Some terminals answer with a size of zero, which counts as none. The outputs are untouched
    // on failure.
    struct winsize size;
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
        return false;
    *columns = size.ws_col;
    *rows = size.ws_row;
    return true;
}

TerminalConsole::TerminalConsole(sim::TextConsole& console, int inputFd, int outputFd)
    : fConsole(console), fInput(inputFd), fOutput(outputFd)
{
    sInput = inputFd;
    sOutput = outputFd;
    sRestoreMode = false;
    // Fails when the input is no terminal, such as a pipe; the bytes are then read without a mode
    // change.
    if (tcgetattr(fInput, &sSavedMode) == 0) {
        struct termios raw = sSavedMode;
        // Raw mode also stops the terminal from turning Ctrl-C into SIGINT; it arrives as the byte
        // kQuitKey, which _ShowAndReadKeys looks for.
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        sRestoreMode = tcsetattr(fInput, TCSAFLUSH, &raw) == 0;
    }
    struct sigaction action = {};
    action.sa_handler = restore_and_end;
    // The handler's own raise waits until it returns, then ends the program.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kEndingSignals); i++) {
        sigaction(kEndingSignals[i], &action, &fSavedActions[i]);
        // A signal the program was started to ignore stays ignored.
        if (fSavedActions[i].sa_handler == SIG_IGN)
            sigaction(kEndingSignals[i], &fSavedActions[i], nullptr);
    }
    // The handlers are in place by now, so a signal arriving from here on leaves the alternate
    // screen too.
    write_all(fOutput, "\x1b[?1049h\x1b[2J");
    fConsole.OnKeyWait([this] { _ShowAndReadKeys(); });
}

TerminalConsole::~TerminalConsole()
{
    // The hook holds this object's pointer and must go first. The old signal actions return last,
    // so that a signal during the restore still meets the handler.
    fConsole.OnKeyWait(nullptr);
    restore_terminal();
    for (size_t i = 0; i < std::size(kEndingSignals); i++)
        sigaction(kEndingSignals[i], &fSavedActions[i], nullptr);
}

// The loader waits for a key: show the screen, then read what the terminal
// sends until it makes at least one key.
void TerminalConsole::_ShowAndReadKeys()
{
    write_all(fOutput, render_ansi(fConsole));

    std::string pending;
    while (true) {
        char bytes[64];
        ssize_t count = read(fInput, bytes, sizeof(bytes));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            throw TerminalClosed{{"the terminal's input ended"}};
        pending.append(bytes, count);

        // The rest of an escape sequence follows at once; a lone escape
        // byte is the Escape key.
        struct pollfd more = {fInput, POLLIN, 0};
        // Collects what arrives with gaps of up to 30 ms, so that an arrow key split over two
        // reads is not taken for Escape.
        while (poll(&more, 1, 30) > 0 && (count = read(fInput, bytes, sizeof(bytes))) > 0)
            pending.append(bytes, count);

        size_t offset = 0;
        bool pushed = false;
        while (offset < pending.size()) {
            if (pending[offset] == kQuitKey)
                throw TerminalClosed{{"Ctrl-C on the terminal"}};
            efi_input_key key;
            size_t used =
                decode_terminal_key(pending.data() + offset, pending.size() - offset, &key);
            // An incomplete sequence or character stays in pending and is decoded again after the
            // next read.
            if (used == 0)
                break;
            offset += used;
            // A swallowed unknown sequence uses bytes but makes no key, so the wait goes on.
            if (key.ScanCode != SCAN_NULL || key.UnicodeChar != 0) {
                fConsole.PushKey(key.UnicodeChar, key.ScanCode);
                pushed = true;
            }
        }
        pending.erase(0, offset);
        if (pushed)
            return;
    }
}

} // namespace host
