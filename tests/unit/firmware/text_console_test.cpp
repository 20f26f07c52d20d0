#include <gtest/gtest.h>

#include "firmware/Machine.h"

namespace
{

// Calls the firmware the way the loader does: through the system table.
class TextConsoleTest : public testing::Test
{
protected:
    // Mode 0 is 10 by 3 and mode 2 is 20 by 4. Mode 1 is listed but flagged false, which makes
    // querying or setting it fail.
    TextConsoleTest()
        : machine({.text_modes = {{10, 3}, {80, 50, false}, {20, 4}}}),
          out(machine.GetFirmware().SystemTable()->ConOut),
          in(machine.GetFirmware().SystemTable()->ConIn)
    {
    }

    // The cast drops const because OutputString takes a pointer to non-const characters.
    void Print(const char16_t* text) { out->OutputString(out, (char16_t*)text); }

    // Has to stay ahead of the two protocol pointers: members are initialised in order of
    // declaration, and both pointers are read from the machine.
    sim::Machine machine;
    efi_simple_text_output_protocol* out;
    efi_simple_text_input_protocol* in;
};

} // namespace

TEST_F(TextConsoleTest, LinesWrapAndScroll)
{
    // Ten digits fill row 0, "ab" wraps to row 1 and "cd" lands in row 2. The next line feed
    // scrolls the digits away, and "ef" leaves the cursor at column 2.
    Print(u"0123456789ab\r\ncd\r\nef");
    EXPECT_EQ(machine.Console().Text(), "ab\ncd\nef");
    EXPECT_EQ(machine.Console().CursorRow(), 2);
    EXPECT_EQ(machine.Console().CursorColumn(), 2);

    // Writing the last cell of the last row scrolls at once.
    out->SetCursorPosition(out, 9, 2);
    // The write moves "cd" to row 0 and "ef", seven blanks and "z" to row 1. The cursor goes to
    // the start of the new, empty row 2, which Text() leaves out.
    Print(u"z");
    EXPECT_EQ(machine.Console().Text(), "cd\nef       z");
    EXPECT_EQ(machine.Console().CursorRow(), 2);
    EXPECT_EQ(machine.Console().CursorColumn(), 0);
}

TEST_F(TextConsoleTest, ControlCharacters)
{
    Print(u"abc\rX\bY\b\b\bZ\nq\tr");
    // Line feed keeps the column; backspace stops at the left edge; a tab
    // is dropped, as OVMF's graphics console does.
    EXPECT_EQ(machine.Console().Row(0), "Zbc       ");
    EXPECT_EQ(machine.Console().Row(1), " qr       ");
}

TEST_F(TextConsoleTest, CellsKeepTheirAttribute)
{
    EXPECT_EQ(out->SetAttribute(out, 0x1e), EFI_SUCCESS);
    Print(u"a");
    // The rejected value must not disturb the current attribute, which stays 0x1e.
    EXPECT_EQ(out->SetAttribute(out, 0x80), EFI_UNSUPPORTED);
    EXPECT_EQ(out->Mode->Attribute, 0x1e);
    out->SetAttribute(out, 0x47);
    Print(u"b");

    const sim::Cell& a = machine.Console().At(0, 0);
    // The low four bits of 0x1e are the foreground, 14, and the bits above them the background, 1.
    EXPECT_EQ(a.Foreground(), 14);
    EXPECT_EQ(a.Background(), 1);
    EXPECT_EQ(machine.Console().At(1, 0).attribute, 0x47);
    // A cell that was never written still has the default attribute, whatever was set since.
    EXPECT_EQ(machine.Console().At(5, 0).attribute, 0x07);

    // A scrolled-in row is blank in the attribute of the moment.
    Print(u"\r\n\n\n");
    // From row 0, three line feeds scroll once. The old row 1 moves to the top with its default
    // attribute, and the new bottom row takes 0x47.
    EXPECT_EQ(machine.Console().At(0, 0).attribute, 0x07);
    EXPECT_EQ(machine.Console().At(5, 2).attribute, 0x47);
    EXPECT_EQ(machine.Console().Text(), "");

    out->ClearScreen(out);
    EXPECT_EQ(machine.Console().At(3, 1).attribute, 0x47);
    EXPECT_EQ(machine.Console().CursorColumn(), 0);
}

TEST_F(TextConsoleTest, ModesAndCursor)
{
    efi_uintn columns = 0, rows = 0;
    // The count includes the unusable mode 1, so mode numbers keep their place in the list.
    EXPECT_EQ(out->Mode->MaxMode, 3);
    EXPECT_EQ(out->QueryMode(out, 2, &columns, &rows), EFI_SUCCESS);
    // Checks both values at once: 20 * 100 + 4.
    EXPECT_EQ(columns * 100 + rows, 2004u);
    // Mode 1 is within the count but unsupported; mode 3 is past the end. Both get the same
    // status.
    EXPECT_EQ(out->QueryMode(out, 1, &columns, &rows), EFI_UNSUPPORTED);
    EXPECT_EQ(out->QueryMode(out, 3, &columns, &rows), EFI_UNSUPPORTED);
    EXPECT_EQ(out->SetMode(out, 1), EFI_UNSUPPORTED);

    Print(u"text");
    EXPECT_EQ(out->SetMode(out, 2), EFI_SUCCESS);
    EXPECT_EQ(out->Mode->Mode, 2);
    EXPECT_EQ(machine.Console().Columns(), 20);
    EXPECT_EQ(machine.Console().Text(), "");

    // Column 19, row 3 is the last cell of the 20 by 4 mode. The refused move to column 20 leaves
    // the cursor where it was.
    EXPECT_EQ(out->SetCursorPosition(out, 19, 3), EFI_SUCCESS);
    EXPECT_EQ(out->SetCursorPosition(out, 20, 0), EFI_UNSUPPORTED);
    EXPECT_EQ(out->Mode->CursorColumn, 19);
    EXPECT_EQ(out->EnableCursor(out, false), EFI_SUCCESS);
    EXPECT_FALSE(machine.Console().CursorVisible());

    out->SetAttribute(out, 0x1f);
    EXPECT_EQ(out->Reset(out, false), EFI_SUCCESS);
    EXPECT_EQ(out->Mode->Mode, 0);
    EXPECT_EQ(out->Mode->Attribute, 0x07);
}

TEST_F(TextConsoleTest, RowsReadBackAsUtf8)
{
    Print(u"\u00e9\u2500\u25bc");
    EXPECT_EQ(machine.Console().Row(0), "\u00e9\u2500\u25bc       ");
}

TEST_F(TextConsoleTest, CharactersWithoutGlyphShowAsQuestionMarks)
{
    // Control characters, a character between ASCII and Latin-1, a CJK
    // character, a box-drawing character UEFI does not name, a half-width
    // form.
    Print(u"\x1e\x1f\u0085\u540d\u2501\uff80~");
    // Six characters become one question mark each, so the tilde, which has a glyph, stays in
    // column 6.
    EXPECT_EQ(machine.Console().Row(0), "??????~   ");
}

TEST_F(TextConsoleTest, KeyQueue)
{
    efi_input_key key;
    efi_boot_services* boot = machine.GetFirmware().BootServices();
    EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);
    EXPECT_EQ(boot->CheckEvent(in->WaitForKey), EFI_NOT_READY);

    machine.Console().PushScanCode(SCAN_UP);
    machine.Console().PushText("k");
    EXPECT_EQ(boot->CheckEvent(in->WaitForKey), EFI_SUCCESS);
    // Any value but 0 will do, so that the check below proves the index was written.
    efi_uintn index = 9;
    EXPECT_EQ(boot->WaitForEvent(1, &in->WaitForKey, &index), EFI_SUCCESS);
    EXPECT_EQ(index, 0u);
    ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
    EXPECT_EQ(key.ScanCode, SCAN_UP);
    EXPECT_EQ(key.UnicodeChar, 0);

    // The "k" is still queued here; the reset throws it away.
    EXPECT_EQ(in->Reset(in, false), EFI_SUCCESS);
    EXPECT_EQ(machine.Console().PendingKeys(), 0u);
    // With no key queued nothing could ever end the wait, so the simulation halts the machine
    // instead of blocking the test.
    EXPECT_THROW(boot->WaitForEvent(1, &in->WaitForKey, &index), sim::MachineHalted);
}
