// The graphics output protocol.
#ifndef PLATFORM_EFI_UEFI_GRAPHICS_OUTPUT_H
#define PLATFORM_EFI_UEFI_GRAPHICS_OUTPUT_H

#include "platform/efi/uefi/types.h"

// Lays out the firmware interface for choosing a display mode and drawing in it. QueryMode
// describes a mode by number, SetMode switches to it, and Mode then leads to the current
// resolution, pixel format and frame buffer. Drawing goes through Blt while boot services last, or
// straight into the frame buffer where the format provides one.
#define EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID                                                          \
    {                                                                                              \
        0x9042a9de, 0x23dc, 0x4a38,                                                                \
        {                                                                                          \
            0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a                                         \
        }                                                                                          \
    }

// The names give the byte order in memory, lowest address first. PixelBitMask leaves the order to
// the masks in PixelInformation, and PixelBltOnly offers no linear frame buffer.
enum efi_graphics_pixel_format {
    PixelRedGreenBlueReserved8BitPerColor = 0,
    PixelBlueGreenRedReserved8BitPerColor = 1,
    PixelBitMask = 2,
    PixelBltOnly = 3,
};

// Set bits mark a colour's place in the pixel; meaningful only with PixelBitMask.
struct efi_pixel_bitmask {
    uint32_t RedMask;
    uint32_t GreenMask;
    uint32_t BlueMask;
    uint32_t ReservedMask;
};

struct efi_graphics_output_mode_information {
    uint32_t Version;
    uint32_t HorizontalResolution;
    uint32_t VerticalResolution;
    efi_graphics_pixel_format PixelFormat;
    efi_pixel_bitmask PixelInformation;
    // The distance between rows, which may exceed the visible width. With 1376 pixels per line on
    // a 1366-pixel mode at four bytes each, row 2 begins at byte 2 * 1376 * 4 = 11008.
    uint32_t PixelsPerScanLine;
};

static_assert(sizeof(efi_graphics_output_mode_information) == 36);

struct efi_graphics_output_protocol_mode {
    // A count: valid mode numbers run from 0 to MaxMode - 1.
    uint32_t MaxMode;
    uint32_t Mode;
    efi_graphics_output_mode_information* Info;
    efi_uintn SizeOfInfo;
    // Belongs to the current mode, so it has to be read again after SetMode.
    efi_physical_address FrameBufferBase;
    efi_uintn FrameBufferSize;
};

static_assert(sizeof(efi_graphics_output_protocol_mode) == 40);

// Blt's own pixel layout, the same whatever the frame buffer's format; the firmware converts.
struct efi_graphics_output_blt_pixel {
    uint8_t Blue;
    uint8_t Green;
    uint8_t Red;
    uint8_t Reserved;
};

enum efi_graphics_output_blt_operation {
    EfiBltVideoFill = 0,
    EfiBltVideoToBltBuffer = 1,
    EfiBltBufferToVideo = 2,
    EfiBltVideoToVideo = 3,
};

struct efi_graphics_output_protocol {
    // The firmware allocates the returned information, and the caller frees it with FreePool.
    efi_status(EFIAPI* QueryMode)(efi_graphics_output_protocol* self, uint32_t modeNumber,
                                  efi_uintn* sizeOfInfo,
                                  efi_graphics_output_mode_information** info);
    efi_status(EFIAPI* SetMode)(efi_graphics_output_protocol* self, uint32_t modeNumber);
    // delta is the length in bytes of a row in bltBuffer; 0 says that the rows are exactly width
    // pixels long. It matters when the rectangle is part of a larger picture.
    efi_status(EFIAPI* Blt)(efi_graphics_output_protocol* self,
                            efi_graphics_output_blt_pixel* bltBuffer,
                            efi_graphics_output_blt_operation operation, efi_uintn sourceX,
                            efi_uintn sourceY, efi_uintn destinationX, efi_uintn destinationY,
                            efi_uintn width, efi_uintn height, efi_uintn delta);
    efi_graphics_output_protocol_mode* Mode;
};

static_assert(offsetof(efi_graphics_output_protocol, Mode) == 24);

#endif
