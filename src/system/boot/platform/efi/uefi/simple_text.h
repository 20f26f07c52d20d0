// The simple text input and output protocols of the system table's consoles.
#ifndef PLATFORM_EFI_UEFI_SIMPLE_TEXT_H
#define PLATFORM_EFI_UEFI_SIMPLE_TEXT_H

#include "platform/efi/uefi/types.h"

// Lays out the two firmware interfaces behind a text console: one delivers key strokes, the other
// writes characters at a cursor. Input is polled with ReadKeyStroke or awaited through the
// WaitForKey event. Output depends on state the firmware keeps, namely text mode, attribute and
// cursor, which the calls change and Mode reports. The assertions fix the offsets, since a shifted
// member would call the wrong firmware function.
#define EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID                                                        \
    {                                                                                              \
        0x387477c1, 0x69c7, 0x11d2,                                                                \
        {                                                                                          \
            0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b                                         \
        }                                                                                          \
    }
// Differs from the input GUID only in the first word, which ends in c2 instead of c1.
#define EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID                                                       \
    {                                                                                              \
        0x387477c2, 0x69c7, 0x11d2,                                                                \
        {                                                                                          \
            0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b                                         \
        }                                                                                          \
    }

// Scan codes of keys without a character.
#define SCAN_NULL 0x00
#define SCAN_UP 0x01
#define SCAN_DOWN 0x02
#define SCAN_RIGHT 0x03
#define SCAN_LEFT 0x04
#define SCAN_HOME 0x05
#define SCAN_END 0x06
#define SCAN_INSERT 0x07
#define SCAN_DELETE 0x08
#define SCAN_PAGE_UP 0x09
#define SCAN_PAGE_DOWN 0x0a
// The function keys up to F12 are consecutive, so F5 is SCAN_F1 + 4, or 0x0f.
#define SCAN_F1 0x0b
#define SCAN_F12 0x16
// Escape arrives as a scan code, not as the character 0x1b.
#define SCAN_ESC 0x17

// A key fills one of the two fields: with ScanCode SCAN_NULL the character counts, and for keys
// such as the arrows UnicodeChar is 0. Enter comes as the carriage return, 0x0d.
struct efi_input_key {
    uint16_t ScanCode;
    char16_t UnicodeChar;
};

static_assert(sizeof(efi_input_key) == 4);

struct efi_simple_text_input_protocol {
    efi_status(EFIAPI* Reset)(efi_simple_text_input_protocol* self,
                              efi_boolean extendedVerification);
    // Returns at once, with EFI_NOT_READY when no key is waiting, so a caller that wants to block
    // waits on WaitForKey first.
    efi_status(EFIAPI* ReadKeyStroke)(efi_simple_text_input_protocol* self, efi_input_key* key);
    // An event for WaitForEvent or CheckEvent, not a function to call.
    efi_event WaitForKey;
};

static_assert(offsetof(efi_simple_text_input_protocol, ReadKeyStroke) == 8);
static_assert(offsetof(efi_simple_text_input_protocol, WaitForKey) == 16);

// Attribute byte: foreground in bits 0-3, background in bits 4-6.
#define EFI_TEXT_ATTR(foreground, background) ((foreground) | ((background) << 4))
// Light gray on black is 0x07; exchanging the arguments gives 0x70, black on light gray, as for a
// highlighted line. A background has three bits, so only colours 0 to 7 fit.
#define EFI_LIGHTGRAY 0x07
#define EFI_BLACK 0x00

// The firmware's record of the console's state, read by callers and changed through the protocol's
// functions. MaxMode is a count, so modes run from 0 to MaxMode - 1.
struct efi_simple_text_output_mode {
    int32_t MaxMode;
    int32_t Mode;
    int32_t Attribute;
    int32_t CursorColumn;
    int32_t CursorRow;
    efi_boolean CursorVisible;
};

// Five 32-bit fields and a one-byte flag make 21 bytes, padded to 24.
static_assert(sizeof(efi_simple_text_output_mode) == 24);

struct efi_simple_text_output_protocol {
    efi_status(EFIAPI* Reset)(efi_simple_text_output_protocol* self,
                              efi_boolean extendedVerification);
    // Takes zero-terminated 16-bit characters through a pointer that is not const, so a literal
    // needs a copy or a cast. A line feed only moves down; starting a new line takes a carriage
    // return as well.
    efi_status(EFIAPI* OutputString)(efi_simple_text_output_protocol* self, char16_t* string);
    // Reports whether the string's characters can be shown, without printing it.
    efi_status(EFIAPI* TestString)(efi_simple_text_output_protocol* self, char16_t* string);
    // Gives the size of a mode in character cells without switching to it.
    efi_status(EFIAPI* QueryMode)(efi_simple_text_output_protocol* self, efi_uintn modeNumber,
                                  efi_uintn* columns, efi_uintn* rows);
    // Also clears the screen and puts the cursor at the top left, so text to be kept has to be
    // written again.
    efi_status(EFIAPI* SetMode)(efi_simple_text_output_protocol* self, efi_uintn modeNumber);
    // Affects output from here on, not what is already shown. ClearScreen fills with the
    // background chosen here, so the colour is set before clearing.
    efi_status(EFIAPI* SetAttribute)(efi_simple_text_output_protocol* self, efi_uintn attribute);
    efi_status(EFIAPI* ClearScreen)(efi_simple_text_output_protocol* self);
    // Positions count from 0, column first: the last cell of an 80 by 25 mode is 79, 24.
    efi_status(EFIAPI* SetCursorPosition)(efi_simple_text_output_protocol* self, efi_uintn column,
                                          efi_uintn row);
    efi_status(EFIAPI* EnableCursor)(efi_simple_text_output_protocol* self, efi_boolean visible);
    efi_simple_text_output_mode* Mode;
};

// With nothing but eight-byte pointers in the structure, an offset is eight times the member's
// position: QueryMode, after three others, is at 24.
static_assert(offsetof(efi_simple_text_output_protocol, OutputString) == 8);
static_assert(offsetof(efi_simple_text_output_protocol, QueryMode) == 24);
static_assert(offsetof(efi_simple_text_output_protocol, SetMode) == 32);
static_assert(offsetof(efi_simple_text_output_protocol, SetAttribute) == 40);
static_assert(offsetof(efi_simple_text_output_protocol, ClearScreen) == 48);
static_assert(offsetof(efi_simple_text_output_protocol, SetCursorPosition) == 56);
static_assert(offsetof(efi_simple_text_output_protocol, EnableCursor) == 64);
static_assert(offsetof(efi_simple_text_output_protocol, Mode) == 72);

#endif
