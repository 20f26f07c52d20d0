#include "firmware/TextConsole.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "firmware/Firmware.h"

namespace sim
{

namespace
{

// The protocols are the first members of their bindings.
template <typename Binding, typename Protocol>
TextConsole& console_of(Protocol* self)
{
    // The functions in both protocol tables come through here, so each call is noted before the
    // console acts on it.
    note_firmware_call();
    return *reinterpret_cast<Binding*>(self)->console;
}

// The characters a UEFI console has glyphs for: printable ASCII and
// Latin-1, and the box-drawing, block, geometric-shape and arrow characters
// UEFI names. Anything else shows as "?", as on real firmware.
bool has_glyph(char16_t character)
{
    static const char16_t kShapes[] = {
        0x2500, 0x2502, 0x250c, 0x2510, 0x2514, 0x2518, 0x251c, 0x2524, 0x252c,
        0x2534, 0x253c, 0x2588, 0x2591, 0x25b2, 0x25ba, 0x25bc, 0x25c4,
    };
    // The gap from 0x7f to 0x9f leaves out delete and the control characters between ASCII and
    // Latin-1.
    if ((character >= 0x20 && character < 0x7f) || (character >= 0xa0 && character <= 0xff))
        return true;
    if ((character >= 0x2550 && character <= 0x256c) ||
        (character >= 0x2190 && character <= 0x2193))
        return true;
    return std::find(std::begin(kShapes), std::end(kShapes), character) != std::end(kShapes);
}

} // namespace

void append_utf8(std::string& text, char16_t character)
{
    if (character < 0x80) {
        text += (char)character;
    } else if (character < 0x800) {
        text += (char)(0xc0 | (character >> 6));
        text += (char)(0x80 | (character & 0x3f));
    } else {
        text += (char)(0xe0 | (character >> 12));
        text += (char)(0x80 | ((character >> 6) & 0x3f));
        text += (char)(0x80 | (character & 0x3f));
    }
}

#define OUTPUT(self) console_of<OutputBinding>(self)
#define INPUT(self) console_of<InputBinding>(self)

TextConsole::TextConsole(Firmware& firmware, std::vector<TextMode> modes)
    : fModes(std::move(modes)), fFirmware(firmware)
{
    if (fModes.empty())
        throw std::invalid_argument("sim: a text console needs at least one mode");

    fOutput.console = this;
    fOutput.protocol.Reset = [](efi_simple_text_output_protocol* self, efi_boolean)
                                 EFIAPI { return OUTPUT(self).Reset(); };
    fOutput.protocol.OutputString = [](efi_simple_text_output_protocol* self, char16_t* string)
                                        EFIAPI { return OUTPUT(self).OutputString(string); };
    fOutput.protocol.TestString = [](efi_simple_text_output_protocol* self, char16_t*)
                                      EFIAPI -> efi_status {
        OUTPUT(self);
        return EFI_SUCCESS;
    };
    fOutput.protocol.QueryMode = [](efi_simple_text_output_protocol* self, efi_uintn mode,
                                    efi_uintn* columns, efi_uintn* rows)
                                     EFIAPI { return OUTPUT(self).QueryMode(mode, columns, rows); };
    fOutput.protocol.SetMode = [](efi_simple_text_output_protocol* self, efi_uintn mode)
                                   EFIAPI { return OUTPUT(self).SetMode(mode); };
    fOutput.protocol.SetAttribute = [](efi_simple_text_output_protocol* self, efi_uintn attribute)
                                        EFIAPI { return OUTPUT(self).SetAttribute(attribute); };
    fOutput.protocol.ClearScreen = [](efi_simple_text_output_protocol* self)
                                       EFIAPI { return OUTPUT(self).ClearScreen(); };
    fOutput.protocol.SetCursorPosition =
        [](efi_simple_text_output_protocol* self, efi_uintn column, efi_uintn row)
            EFIAPI { return OUTPUT(self).SetCursorPosition(column, row); };
    fOutput.protocol.EnableCursor = [](efi_simple_text_output_protocol* self, efi_boolean visible)
                                        EFIAPI { return OUTPUT(self).EnableCursor(visible); };
    fOutput.protocol.Mode = &fMode;

    fInput.console = this;
    fInput.protocol.Reset = [](efi_simple_text_input_protocol* self, efi_boolean)
                                EFIAPI { return INPUT(self).ResetInput(); };
    fInput.protocol.ReadKeyStroke = [](efi_simple_text_input_protocol* self, efi_input_key* key)
                                        EFIAPI { return INPUT(self).ReadKeyStroke(key); };
    fInput.protocol.WaitForKey =
        firmware.CreateConditionEvent([this] { return KeyAvailable(); },
                                      [this] { return RunKeyWaitHandler(); }, "waiting for a key");

    fMode = {(int32_t)fModes.size(), 0, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK), 0, 0, 1};
    if (SetMode(0) != EFI_SUCCESS)
        throw std::invalid_argument("sim: text mode 0 must be available");
}

const Cell& TextConsole::At(int32_t column, int32_t row) const
{
    if (column < 0 || column >= fColumns || row < 0 || row >= fRows)
        throw std::out_of_range("sim: cell outside the screen");
    // Cells are stored row after row: with 80 columns, column 5 of row 2 is cell 165.
    return fCells[row * fColumns + column];
}

std::string TextConsole::Row(int32_t row) const
{
    std::string text;
    for (int32_t column = 0; column < fColumns; column++)
        append_utf8(text, At(column, row).character);
    return text;
}

std::string TextConsole::Text() const
{
    std::string text;
    size_t end = 0;
    for (int32_t row = 0; row < fRows; row++) {
        std::string line = Row(row);
        // For a row of blanks find_last_not_of returns npos, and adding 1 wraps to 0, so the whole
        // line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line;
        // The end is remembered before the line feed is added, and just for rows with text. Rows
        // "A", "", "B", "" build "A\n\nB\n\n" with an end of 4, so the result is "A\n\nB": inner
        // empty rows stay and trailing ones go.
        if (!line.empty())
            end = text.size();
        text += '\n';
    }
    text.resize(end);
    return text;
}

void TextConsole::PushKey(char16_t character, uint16_t scanCode)
{
    fKeys.push_back({{scanCode, character}, 0});
}

void TextConsole::PushKeyAt(uint64_t microseconds, char16_t character, uint16_t scanCode)
{
    fKeys.push_back({{scanCode, character}, microseconds});
}

bool TextConsole::KeyAvailable() const
{
    return !fKeys.empty() && fKeys.front().arrival <= fFirmware.Clock();
}

void TextConsole::PushText(std::string_view text)
{
    // Each byte becomes one key. The cast keeps a byte such as 0xe9 at 0x00e9 where char is
    // signed; sign extension would make it 0xffe9.
    for (char character : text)
        PushKey((unsigned char)character);
}

bool TextConsole::RunKeyWaitHandler()
{
    if (fKeys.empty() && fKeyWaitHandler)
        fKeyWaitHandler();
    return KeyAvailable();
}

// Moves down without touching the column; returning to column 0 is left to '\r' or to the wrap in
// _Put. With 25 rows, row 23 becomes 24, and a line feed on row 24 shifts the cells up one row and
// leaves the cursor where it is.
void TextConsole::_LineFeed()
{
    if (fMode.CursorRow < fRows - 1) {
        fMode.CursorRow++;
        return;
    }
    // Scroll: the new bottom row is blank in the current attribute.
    std::copy(fCells.begin() + fColumns, fCells.end(), fCells.begin());
    std::fill(fCells.end() - fColumns, fCells.end(), Cell{u' ', (uint8_t)fMode.Attribute});
}

// Relies on the cursor being inside the grid, and restores that before returning: with 80 columns,
// a character in column 79 leaves the cursor at column 0 of the next row.
void TextConsole::_Put(char16_t character)
{
    fCells[fMode.CursorRow * fColumns + fMode.CursorColumn] =
        Cell{character, (uint8_t)fMode.Attribute};
    // Writing the last column wraps at once, scrolling on the last row.
    if (++fMode.CursorColumn >= fColumns) {
        fMode.CursorColumn = 0;
        _LineFeed();
    }
}

efi_status TextConsole::OutputString(const char16_t* string)
{
    if (string == nullptr)
        return EFI_INVALID_PARAMETER;
    fOutputStrings.emplace_back(string);
    for (; *string != 0; string++) {
        switch (*string) {
        case u'\n':
            _LineFeed();
            break;
        case u'\r':
            fMode.CursorColumn = 0;
            break;
        case u'\b':
            if (fMode.CursorColumn > 0)
                fMode.CursorColumn--;
            break;
        case u'\t':
            // OVMF's graphics console draws nothing for a tab and stays
            // where it is.
            break;
        default:
            _Put(has_glyph(*string) ? *string : u'?');
            break;
        }
    }
    return EFI_SUCCESS;
}

efi_status TextConsole::QueryMode(efi_uintn mode, efi_uintn* columns, efi_uintn* rows) const
{
    // The checks come first, so the caller's variables are written only on success.
    if (columns == nullptr || rows == nullptr)
        return EFI_INVALID_PARAMETER;
    if (mode >= fModes.size() || !fModes[mode].available)
        return EFI_UNSUPPORTED;
    *columns = fModes[mode].columns;
    *rows = fModes[mode].rows;
    return EFI_SUCCESS;
}

efi_status TextConsole::SetMode(efi_uintn mode)
{
    // A refused mode leaves the screen and the cursor as they were. Modes without columns or rows
    // are refused because _Put needs at least one cell to write to.
    if (mode >= fModes.size() || !fModes[mode].available || fModes[mode].columns == 0 ||
        fModes[mode].rows == 0)
        return EFI_UNSUPPORTED;
    fMode.Mode = (int32_t)mode;
    fColumns = (int32_t)fModes[mode].columns;
    fRows = (int32_t)fModes[mode].rows;
    // The new cells are blank in the current attribute, which a mode change keeps. The cast makes
    // the multiplication run in size_t.
    fCells.assign((size_t)fColumns * fRows, Cell{u' ', (uint8_t)fMode.Attribute});
    fMode.CursorColumn = 0;
    fMode.CursorRow = 0;
    return EFI_SUCCESS;
}

efi_status TextConsole::SetAttribute(efi_uintn attribute)
{
    // Backgrounds have three bits only.
    if ((attribute | 0x7f) != 0x7f)
        return EFI_UNSUPPORTED;
    // This affects later characters and blanks; cells already on the screen keep the attribute
    // they were written with. The highest value accepted is 0x7f.
    fMode.Attribute = (int32_t)attribute;
    return EFI_SUCCESS;
}

efi_status TextConsole::ClearScreen()
{
    std::fill(fCells.begin(), fCells.end(), Cell{u' ', (uint8_t)fMode.Attribute});
    fMode.CursorColumn = 0;
    fMode.CursorRow = 0;
    return EFI_SUCCESS;
}

efi_status TextConsole::SetCursorPosition(efi_uintn column, efi_uintn row)
{
    // The arguments are unsigned, so comparing with the upper bound is enough. A column equal to
    // the width is refused, which keeps the index in _Put inside the cells.
    if (column >= (efi_uintn)fColumns || row >= (efi_uintn)fRows)
        return EFI_UNSUPPORTED;
    fMode.CursorColumn = (int32_t)column;
    fMode.CursorRow = (int32_t)row;
    return EFI_SUCCESS;
}

efi_status TextConsole::EnableCursor(bool visible)
{
    fMode.CursorVisible = visible;
    return EFI_SUCCESS;
}

efi_status TextConsole::Reset()
{
    // The attribute goes first because SetMode blanks the screen with it. Queued keys, recorded
    // strings and the cursor's visibility are not changed.
    fMode.Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
    return SetMode(0);
}

efi_status TextConsole::ReadKeyStroke(efi_input_key* key)
{
    if (key == nullptr)
        return EFI_INVALID_PARAMETER;
    fKeyReadTimes.push_back(fFirmware.Clock());
    if (!KeyAvailable())
        return EFI_NOT_READY;
    *key = fKeys.front().key;
    fKeys.pop_front();
    return EFI_SUCCESS;
}

efi_status TextConsole::ResetInput()
{
    fKeys.clear();
    return EFI_SUCCESS;
}

} // namespace sim
