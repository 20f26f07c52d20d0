#include "host/TerminalConsole.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "firmware/TextConsole.h"
#include "host/TerminalKeys.h"

namespace host
{

namespace
{

// Firmware colour numbers in the order of the ANSI palette.
const int kAnsiColor[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

void append_color(std::string& out, int foreground, int background)
{
    int fg = kAnsiColor[foreground];
    int bg = kAnsiColor[background];
    out += "\x1b[" + std::to_string(fg < 8 ? 30 + fg : 90 + fg - 8) + ";" +
           std::to_string(bg < 8 ? 40 + bg : 100 + bg - 8) + "m";
}

void append_utf8(std::string& out, char16_t character)
{
    // The scroll bar's arrows are the PC character set's 0x1e and 0x1f.
    if (character == 0x1e)
        character = u'\u25b2';
    else if (character == 0x1f)
        character = u'\u25bc';
    else if (character < 0x20 || (character >= 0xd800 && character < 0xe000))
        character = u'?';

    if (character < 0x80) {
        out += (char)character;
    } else if (character < 0x800) {
        out += (char)(0xc0 | character >> 6);
        out += (char)(0x80 | (character & 0x3f));
    } else {
        out += (char)(0xe0 | character >> 12);
        out += (char)(0x80 | ((character >> 6) & 0x3f));
        out += (char)(0x80 | (character & 0x3f));
    }
}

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
    int attribute = -1;
    for (int32_t row = 0; row < console.Rows(); row++) {
        out += "\x1b[" + std::to_string(row + 1) + ";1H";
        for (int32_t column = 0; column < console.Columns(); column++) {
            const sim::Cell& cell = console.At(column, row);
            if (cell.attribute != attribute) {
                attribute = cell.attribute;
                append_color(out, cell.Foreground(), cell.Background());
            }
            append_utf8(out, cell.character != 0 ? cell.character : u' ');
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
    struct winsize size;
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
        return false;
    *columns = size.ws_col;
    *rows = size.ws_row;
    return true;
}

TerminalConsole::TerminalConsole(sim::TextConsole& console, int inputFd, int outputFd)
    : fConsole(console), fInput(inputFd), fOutput(outputFd), fRestore(false)
{
    if (tcgetattr(fInput, &fSavedMode) == 0) {
        struct termios raw = fSavedMode;
        cfmakeraw(&raw);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        fRestore = tcsetattr(fInput, TCSAFLUSH, &raw) == 0;
    }
    write_all(fOutput, "\x1b[?1049h\x1b[2J");
    fConsole.OnKeyWait([this] { _ShowAndReadKeys(); });
}

TerminalConsole::~TerminalConsole()
{
    fConsole.OnKeyWait(nullptr);
    write_all(fOutput, "\x1b[0m\x1b[?25h\x1b[?1049l");
    if (fRestore)
        tcsetattr(fInput, TCSAFLUSH, &fSavedMode);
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
        if (count <= 0)
            return;
        pending.append(bytes, count);

        // The rest of an escape sequence follows at once; a lone escape
        // byte is the Escape key.
        struct pollfd more = {fInput, POLLIN, 0};
        while (poll(&more, 1, 30) > 0 && (count = read(fInput, bytes, sizeof(bytes))) > 0)
            pending.append(bytes, count);

        size_t offset = 0;
        bool pushed = false;
        while (offset < pending.size()) {
            if (pending[offset] == kQuitKey)
                return;
            efi_input_key key;
            size_t used =
                decode_terminal_key(pending.data() + offset, pending.size() - offset, &key);
            if (used == 0)
                break;
            offset += used;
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
