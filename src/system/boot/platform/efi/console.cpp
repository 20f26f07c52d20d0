// The firmware text console as the loader's console node.
#include <string.h>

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

private:
    int32 fWidth;
    int32 fHeight;
};

EFITextConsole sConsole;
uint32 sScreenMode = 0;

efi_simple_text_output_protocol* con_out()
{
    return kSystemTable->ConOut;
}

} // namespace

ConsoleNode* gConsoleNode = NULL;

EFITextConsole::EFITextConsole() : fWidth(0), fHeight(0) {}

ssize_t EFITextConsole::ReadAt(void* cookie, off_t position, void* buffer, size_t size)
{
    // Keys come from console_wait_for_key.
    return STATUS_ERROR;
}

ssize_t EFITextConsole::WriteAt(void* cookie, off_t position, const void* buffer, size_t size)
{
    // The firmware prints UCS-2 only. A fixed buffer keeps the console usable
    // without the heap (panic); longer text than it holds goes out in pieces.
    char16_t text[1024];
    const size_t capacity = sizeof(text) / sizeof(text[0]) - 1;
    const char* bytes = (const char*)buffer;
    size_t j = 0;

    auto flush = [&]() {
        text[j] = 0;
        con_out()->OutputString(con_out(), text);
        j = 0;
    };

    for (size_t i = 0; i < size; i++) {
        if (j + 2 > capacity)
            flush();

        if (bytes[i] == '\n') {
            text[j++] = '\r';
            text[j++] = '\n';
            flush();
        } else if (bytes[i] == '\0') {
            flush();
        } else {
            // Sign extension, as the bytes are: no multi-byte decoding.
            text[j++] = (char16_t)(int16)(int8)bytes[i];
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

#ifdef ORVIA_HOST
void console_reset_state()
{
    sConsole.SetSize(0, 0);
    sScreenMode = 0;
    gConsoleNode = NULL;
    boot::stdin = NULL;
    boot::stdout = NULL;
    boot::stderr = NULL;
}
#endif
