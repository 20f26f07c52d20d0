// A UEFI text console: a grid of character cells with attributes, a cursor,
// text modes, and a key queue behind the simple text input protocol.
#ifndef FIRMWARE_TEXT_CONSOLE_H
#define FIRMWARE_TEXT_CONSOLE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/efi/uefi/simple_text.h"

namespace sim
{

class Firmware;

struct TextMode {
    uint32_t columns;
    uint32_t rows;
    // QueryMode reports an unavailable mode as unsupported.
    bool available = true;
};

struct Cell {
    char16_t character;
    uint8_t attribute;

    int Foreground() const { return attribute & 0xf; }
    int Background() const { return (attribute >> 4) & 0xf; }
};

// Appends a character of a cell (never a surrogate) as UTF-8.
void append_utf8(std::string& text, char16_t character);

class TextConsole
{
public:
    TextConsole(Firmware& firmware, std::vector<TextMode> modes);
    TextConsole(const TextConsole&) = delete;
    TextConsole& operator=(const TextConsole&) = delete;

    efi_simple_text_output_protocol* Output() { return &fOutput.protocol; }
    efi_simple_text_input_protocol* Input() { return &fInput.protocol; }

    // The screen as the user sees it: a character the firmware has no
    // glyph for is a "?".
    int32_t Columns() const { return fColumns; }
    int32_t Rows() const { return fRows; }
    const Cell& At(int32_t column, int32_t row) const;
    // One row, every column, as UTF-8.
    std::string Row(int32_t row) const;
    // All rows without trailing blanks, trailing empty rows dropped.
    std::string Text() const;
    int32_t CursorColumn() const { return fMode.CursorColumn; }
    int32_t CursorRow() const { return fMode.CursorRow; }
    bool CursorVisible() const { return fMode.CursorVisible != 0; }
    int32_t CurrentMode() const { return fMode.Mode; }
    uint8_t CurrentAttribute() const { return (uint8_t)fMode.Attribute; }

    // Every string passed to OutputString, in order.
    const std::vector<std::u16string>& OutputStrings() const { return fOutputStrings; }
    void ClearOutputStrings() { fOutputStrings.clear(); }

    // Keys, read in the order they were pushed.
    void PushKey(char16_t character, uint16_t scanCode = SCAN_NULL);
    void PushScanCode(uint16_t scanCode) { PushKey(0, scanCode); }
    void PushText(std::string_view text);
    // A key that joins the queue once the firmware's clock reaches the
    // given microsecond; pushed in time order, after the keys pushed at once.
    // Waiting for a key does not advance the clock to it: only a timer or a
    // stall does.
    void PushKeyAt(uint64_t microseconds, char16_t character, uint16_t scanCode = SCAN_NULL);
    size_t PendingKeys() const { return fKeys.size(); }
    // The firmware's clock at every ReadKeyStroke, in order.
    const std::vector<uint64_t>& KeyReadTimes() const { return fKeyReadTimes; }
    // Called when the loader waits for a key and none is queued; it may push
    // keys (or look at the screen). Still no key afterwards, and no timer to
    // wait for, ends the simulation with sim::MachineHalted.
    void OnKeyWait(std::function<void()> handler) { fKeyWaitHandler = std::move(handler); }

    // Used by the firmware's event services: whether a key is queued, after
    // giving the handler its chance.
    bool KeyAvailable() const;
    bool RunKeyWaitHandler();

    efi_status OutputString(const char16_t* string);
    efi_status QueryMode(efi_uintn mode, efi_uintn* columns, efi_uintn* rows) const;
    efi_status SetMode(efi_uintn mode);
    efi_status SetAttribute(efi_uintn attribute);
    efi_status ClearScreen();
    efi_status SetCursorPosition(efi_uintn column, efi_uintn row);
    efi_status EnableCursor(bool visible);
    efi_status Reset();
    efi_status ReadKeyStroke(efi_input_key* key);
    efi_status ResetInput();

private:
    struct OutputBinding {
        efi_simple_text_output_protocol protocol;
        TextConsole* console;
    };
    struct InputBinding {
        efi_simple_text_input_protocol protocol;
        TextConsole* console;
    };

    void _Put(char16_t character);
    void _LineFeed();

    OutputBinding fOutput;
    InputBinding fInput;
    efi_simple_text_output_mode fMode;
    std::vector<TextMode> fModes;
    int32_t fColumns = 0;
    int32_t fRows = 0;
    std::vector<Cell> fCells;
    std::vector<std::u16string> fOutputStrings;
    struct QueuedKey {
        efi_input_key key;
        uint64_t arrival;
    };

    Firmware& fFirmware;
    std::deque<QueuedKey> fKeys;
    std::vector<uint64_t> fKeyReadTimes;
    std::function<void()> fKeyWaitHandler;
};

} // namespace sim

#endif
