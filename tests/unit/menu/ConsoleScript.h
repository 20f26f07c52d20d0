// Runs the loader's screens on a simulated machine: whenever the loader waits
// for a key, the screen is recorded and the next scripted key is handed out.
// When the script is used up, the next wait ends the run with
// sim::MachineHalted.
#ifndef TESTS_UNIT_MENU_CONSOLE_SCRIPT_H
#define TESTS_UNIT_MENU_CONSOLE_SCRIPT_H

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "firmware/Machine.h"

namespace test
{

struct Key {
    char16_t character;
    uint16_t scanCode;
};

inline Key Char(char16_t character)
{
    return {character, SCAN_NULL};
}

inline Key Scan(uint16_t scanCode)
{
    return {0, scanCode};
}

const Key kUp = Scan(SCAN_UP), kDown = Scan(SCAN_DOWN), kLeft = Scan(SCAN_LEFT),
          kRight = Scan(SCAN_RIGHT), kHome = Scan(SCAN_HOME), kEnd = Scan(SCAN_END),
          kPageUp = Scan(SCAN_PAGE_UP), kPageDown = Scan(SCAN_PAGE_DOWN), kEscape = Scan(SCAN_ESC),
          kEnter = Char(u'\r'), kSpace = Char(u' '), kTab = Char(u'\t'), kBackspace = Char(u'\b');

// The text without its trailing blanks.
inline std::string trimmed(const std::string& text)
{
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// A copy of the screen.
struct Screen {
    std::vector<std::string> rows;
    std::vector<sim::Cell> cells;
    int columns = 0;
    int cursorColumn = 0;
    int cursorRow = 0;
    bool cursorVisible = false;
    // Number of strings the firmware was given to print so far.
    size_t outputs = 0;

    const std::string& Row(int row) const { return rows.at(row); }
    // `length` characters of a row from a column on.
    std::string Text(int column, int row, size_t length) const
    {
        return Row(row).substr(column, length);
    }
    const sim::Cell& At(int column, int row) const { return cells.at(row * columns + column); }
    int Foreground(int column, int row) const { return At(column, row).Foreground(); }
    int Background(int column, int row) const { return At(column, row).Background(); }
};

class ConsoleScript
{
public:
    explicit ConsoleScript(uint32_t columns = 80, uint32_t rows = 25)
        : ConsoleScript(Options(columns, rows))
    {
    }
    explicit ConsoleScript(const sim::MachineOptions& options) : fMachine(options)
    {
        fMachine.StartPlatform();
        fMachine.Console().OnKeyWait([this] { _Next(); });
    }

    void Add(std::initializer_list<Key> keys) { fKeys.insert(fKeys.end(), keys); }
    void AddText(const std::string& text)
    {
        for (char character : text)
            fKeys.push_back(Char((unsigned char)character));
    }

    // Screens as they were when key 0, 1, ... was read; one more when the
    // loader waited after the last key.
    const std::vector<Screen>& Screens() const { return fScreens; }
    const Screen& Last() const { return fScreens.back(); }
    Screen Now() { return Capture(fMachine.Console()); }
    sim::TextConsole& Console() { return fMachine.Console(); }

    static Screen Capture(const sim::TextConsole& console)
    {
        Screen screen;
        screen.columns = console.Columns();
        screen.cursorColumn = console.CursorColumn();
        screen.cursorRow = console.CursorRow();
        screen.cursorVisible = console.CursorVisible();
        screen.outputs = console.OutputStrings().size();
        for (int row = 0; row < console.Rows(); row++) {
            std::string text;
            for (int column = 0; column < console.Columns(); column++) {
                const sim::Cell& cell = console.At(column, row);
                screen.cells.push_back(cell);
                text += cell.character < 0x80 ? (char)cell.character : '?';
            }
            screen.rows.push_back(text);
        }
        return screen;
    }

private:
    static sim::MachineOptions Options(uint32_t columns, uint32_t rows)
    {
        sim::MachineOptions options;
        options.columns = columns;
        options.rows = rows;
        return options;
    }

    void _Next()
    {
        fScreens.push_back(Capture(fMachine.Console()));
        if (fKeys.empty())
            return;
        fMachine.Console().PushKey(fKeys.front().character, fKeys.front().scanCode);
        fKeys.pop_front();
    }

    sim::Machine fMachine;
    std::deque<Key> fKeys;
    std::vector<Screen> fScreens;
};

} // namespace test

#endif
