// The firmware text console as the loader's console node.
#include <string.h>

#include "loader/boot_state.h"
#include "loader/console.h"
#include "loader/platform.h"
#include "platform/efi/efi_platform.h"

namespace
{

class EFITextConsole : public ConsoleNode
{
public:
    EFITextConsole();

    ssize_t ReadAt(void* cookie, off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(void* cookie, off_t position, const void* buffer, size_t size) override;

    void ClearScreen() override;
    int32 Width() override;
    int32 Height() override;
    void SetCursor(int32 x, int32 y) override;
    void SetCursorVisible(bool visible) override;
    void SetColors(int32 foreground, int32 background) override;

    void SetSize(int32 width, int32 height)
    {
        fWidth = width;
        fHeight = height;
    }
    void ResetDecoder() { fPending = 0; }

private:
    int32 fWidth;
    int32 fHeight;
    // The UTF-8 sequence being decoded: its bits so far, the bytes still
    // to come and the smallest code point it may stand for.
    uint32 fCodePoint;
    int32 fPending;
    uint32 fMinimum;
};

const int32 kTabWidth = 8;

EFITextConsole sConsole;
uint32 sScreenMode = 0;

efi_simple_text_output_protocol* con_out()
{
    return kSystemTable->ConOut;
}

} // namespace

ConsoleNode* gConsoleNode = nullptr;

EFITextConsole::EFITextConsole() : fWidth(0), fHeight(0), fCodePoint(0), fPending(0), fMinimum(0) {}

ssize_t EFITextConsole::ReadAt(void* cookie, off_t position, void* buffer, size_t size)
{
    // Keys come from console_wait_for_key.
    return STATUS_ERROR;
}

ssize_t EFITextConsole::WriteAt(void* cookie, off_t position, const void* buffer, size_t size)
{
    // The firmware prints UCS-2 only: the UTF-8 text is decoded, and what
    // UCS-2 cannot hold or is no valid UTF-8 shows as "?". A fixed buffer
    // keeps the console usable without the heap (panic); longer text than it
    // holds goes out in pieces.
    char16_t text[1024];
    const size_t capacity = sizeof(text) / sizeof(text[0]) - 1;
    const uint8* bytes = (const uint8*)buffer;
    size_t j = 0;

    auto flush = [&]() {
        text[j] = 0;
        con_out()->OutputString(con_out(), text);
        j = 0;
    };

    for (size_t i = 0; i < size; i++) {
        if (j + 3 > capacity)
            flush();

        uint8 byte = bytes[i];
        if (fPending > 0) {
            if ((byte & 0xc0) == 0x80) {
                fCodePoint = (fCodePoint << 6) | (byte & 0x3f);
                if (--fPending == 0)
                    text[j++] = fCodePoint >= fMinimum && fCodePoint <= 0xffff &&
                                        (fCodePoint < 0xd800 || fCodePoint > 0xdfff)
                                    ? (char16_t)fCodePoint
                                    : u'?';
                continue;
            }
            // A sequence cut short.
            fPending = 0;
            text[j++] = u'?';
        }

        if (byte == '\n') {
            text[j++] = '\r';
            text[j++] = '\n';
            flush();
        } else if (byte == '\t') {
            // Firmware has no tab: its graphics console drops it, its
            // terminal sends it on. Spaces to the next multiple of eight
            // columns read the same on both.
            if (j != 0)
                flush();
            int32 column = con_out()->Mode != nullptr ? con_out()->Mode->CursorColumn : 0;
            for (int32 k = column % kTabWidth; k < kTabWidth; k++)
                text[j++] = u' ';
        } else if (byte == '\0') {
            flush();
        } else if (byte < 0x80) {
            text[j++] = byte;
        } else if (byte >= 0xc2 && byte <= 0xf4) {
            // A sequence may end in a later write.
            fPending = byte < 0xe0 ? 1 : byte < 0xf0 ? 2 : 3;
            fCodePoint = byte & (0x3f >> fPending);
            fMinimum = fPending == 1 ? 0x80 : fPending == 2 ? 0x800 : 0x10000;
        } else {
            text[j++] = u'?';
        }
    }
    if (j != 0)
        flush();

    return size;
}

void EFITextConsole::ClearScreen()
{
    con_out()->ClearScreen(con_out());
}

int32 EFITextConsole::Width()
{
    return fWidth;
}

int32 EFITextConsole::Height()
{
    return fHeight;
}

void EFITextConsole::SetCursor(int32 x, int32 y)
{
    con_out()->SetCursorPosition(con_out(), x, y);
}

void EFITextConsole::SetCursorVisible(bool visible)
{
    con_out()->EnableCursor(con_out(), visible);
}

void EFITextConsole::SetColors(int32 foreground, int32 background)
{
    // A text attribute has three bits of background: the bright backgrounds
    // (dark grey and up) become their normal counterparts, since the firmware
    // refuses the whole attribute otherwise and keeps the colour before.
    con_out()->SetAttribute(con_out(), ((background & 0x7) << 4) | (foreground & 0xf));
}

status_t console_init()
{
    gConsoleNode = &sConsole;

    // The last usable mode wins.
    for (int32 mode = 0; mode < con_out()->Mode->MaxMode; mode++) {
        efi_uintn columns, rows;
        if (con_out()->QueryMode(con_out(), mode, &columns, &rows) == EFI_SUCCESS &&
            columns * rows != 0) {
            sConsole.SetSize(columns, rows);
            sScreenMode = mode;
        }
    }
    con_out()->SetMode(con_out(), sScreenMode);

    console_hide_cursor();
    console_clear_screen();

    boot::stdin = gConsoleNode;
    boot::stdout = gConsoleNode;
    boot::stderr = gConsoleNode;
    return STATUS_OK;
}

void console_clear_screen()
{
    gConsoleNode->ClearScreen();
}

int32 console_width()
{
    return gConsoleNode->Width();
}

int32 console_height()
{
    return gConsoleNode->Height();
}

void console_set_cursor(int32 x, int32 y)
{
    gConsoleNode->SetCursor(x, y);
}

void console_show_cursor()
{
    gConsoleNode->SetCursorVisible(true);
}

void console_hide_cursor()
{
    gConsoleNode->SetCursorVisible(false);
}

void console_set_color(int32 foreground, int32 background)
{
    gConsoleNode->SetColors(foreground, background);
}

void platform_switch_to_text_mode()
{
    con_out()->Reset(con_out(), false);
    con_out()->SetMode(con_out(), sScreenMode);
}

namespace
{

void reset_state()
{
    sConsole.SetSize(0, 0);
    sConsole.ResetDecoder();
    sScreenMode = 0;
    gConsoleNode = nullptr;
    boot::stdin = nullptr;
    boot::stdout = nullptr;
    boot::stderr = nullptr;
}

BootStateReset sStateReset(reset_state);

} // namespace
