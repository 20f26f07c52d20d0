// Drawing into the frame buffer: the image blit for every depth and the boot
// splash (logo and the dim row of boot-progress icons).
#include <string.h>

#include "loader/boot_state.h"
#include "loader/debug.h"
#include "loader/kernel_args.h"
#include "platform/efi/splash/splash_images.h"
#include "platform/efi/video.h"
#include "support/ZlibCompressionAlgorithm.h"

namespace
{

// The blocks taken ahead for the images (see video_reserve_splash).
struct reserved_splash {
    void* logo;
    void* icons;
};

BootState<reserved_splash> sReserved;

// The kernel keeps the icons; a damaged image is drawn as far as it went.
// A block taken ahead for it is used when it has the size.
void* inflate_image(const uint8* packed, size_t packedSize, size_t size, size_t reservedSize,
                    void*& reserved)
{
    void* block =
        reserved != nullptr && size == reservedSize ? reserved : kernel_args_malloc(size, 1);
    reserved = nullptr;
    if (block == nullptr)
        return nullptr;
    VZlibCompressionAlgorithm zlib;
    size_t inflated = 0;
    status_t status = zlib.DecompressBuffer(packed, packedSize, block, size, inflated);
    if (status != STATUS_OK || inflated != size)
        dprintf("video: splash image does not inflate to %lu bytes\n", (unsigned long)size);
    return block;
}

// A frame buffer of 24 or 32 bits, the only depths of the firmware's modes.
const size_t kReservedLogoSize = kSplashLogoWidth * kSplashLogoHeight * 3;
const size_t kReservedIconsSize = kSplashIconsWidth * kSplashIconsHeight * 3;
// A block of its own, which is never given back: what is loaded between the
// reservation and the drawing cannot take the logo's room.
static_assert(kReservedLogoSize > KernelArgsAllocator::kChunkSize);

uint32 min32(uint32 a, uint32 b)
{
    return a < b ? a : b;
}

} // namespace

// Copies the top left width by height pixels of an image whose rows are imageWidth pixels long.
// Nothing is clipped here: the caller must keep the rectangle inside both the image and the
// screen.
void video_blit_image(addr_t frameBuffer, const uint8* image, uint16 width, uint16 height,
                      uint16 imageWidth, uint16 x, uint16 y)
{
    uint32 depth = gKernelArgs.frame_buffer_depth;
    uint32 bytesPerRow = gKernelArgs.frame_buffer_bytes_per_row;
    // Rounds up to whole bytes, so 15 bits per pixel take 2.
    uint32 targetBytes = (depth + 7) / 8;
    // Palette images have one byte per pixel, the others three.
    uint32 sourceBytes = depth == 8 ? 1 : 3;
    // The shifts place red and blue in a 32-bit pixel; green stays in the middle either way.
    uint32 redShift = video_red_first() ? 0 : 16;
    uint32 blueShift = 16 - redShift;

    for (uint32 row = 0; row < height; row++) {
        // Rows are found by the full image width, so an image cut on the right still starts each
        // row at the right pixel. The screen's rows are stepped by bytesPerRow, which may be more
        // than the visible pixels need.
        const uint8* source = image + (size_t)row * imageWidth * sourceBytes;
        uint8* target =
            (uint8*)frameBuffer + (size_t)(y + row) * bytesPerRow + (size_t)x * targetBytes;
        switch (depth) {
        case 32:
            for (uint32 i = 0; i < width; i++, source += 3, target += 4) {
                // Source pixels are stored blue, green, red. The bytes 0x10, 0x20, 0x30 give
                // 0x00302010, or 0x00102030 when red comes first.
                uint32 pixel = ((uint32)source[2] << redShift) | ((uint32)source[1] << 8) |
                               ((uint32)source[0] << blueShift);
                memcpy(target, &pixel, 4);
            }
            break;
        case 24:
            memcpy(target, source, (size_t)width * 3);
            break;
        case 16:
        case 15:
            for (uint32 i = 0; i < width; i++, source += 3, target += 2) {
                // Keeps the top bits of each colour: 5-6-5 at depth 16 and 5-5-5 at depth 15, so
                // white becomes 0xffff or 0x7fff.
                uint16 pixel = depth == 16 ? (uint16)(((source[2] >> 3) << 11) |
                                                      ((source[1] >> 2) << 5) | (source[0] >> 3))
                                           : (uint16)(((source[2] >> 3) << 10) |
                                                      ((source[1] >> 3) << 5) | (source[0] >> 3));
                memcpy(target, &pixel, 2);
            }
            break;
        case 8:
            // The bytes are palette indexes and are copied unchanged.
            memcpy(target, source, width);
            break;
        }
    }
}

void platform_blit4(addr_t frameBuffer, const uint8* data, uint16 width, uint16 height,
                    uint16 imageWidth, uint16 x, uint16 y)
{
    panic("platform_blit4 unsupported");
}

void platform_set_palette(const uint8* palette)
{
    panic("platform_set_palette unsupported");
}

bool video_reserve_splash(bool reserve)
{
    *sReserved = {};
    if (!reserve)
        return false;
    // The drawing's own order: the logo's block, given back once it is on
    // the screen, then the icons'.
    sReserved->logo = kernel_args_malloc(kReservedLogoSize, 1);
    kernel_args_free(sReserved->logo);
    sReserved->icons = kernel_args_malloc(kReservedIconsSize, 1);
    return true;
}

status_t video_draw_splash()
{
    addr_t frameBuffer = (addr_t)gKernelArgs.frame_buffer_start;
    uint32 width = gKernelArgs.frame_buffer_width;
    uint32 height = gKernelArgs.frame_buffer_height;

    uint64 clear = (uint64)width * height * 4;
    if (clear > gKernelArgs.frame_buffer_size)
        clear = gKernelArgs.frame_buffer_size;
    memset((void*)frameBuffer, 0, clear);

    bool indexed = gKernelArgs.frame_buffer_depth == 8;
    if (indexed)
        platform_set_palette(kSplashPalette);
    uint32 pixelBytes = indexed ? 1 : 3;

    // Centred, the logo and the icons below it as one 136-pixel block; on a
    // lower screen from the top.
    uint32 top = height >= 136 ? (height - 136) * 50 / 100 : 0;

    uint8* logo = (uint8*)inflate_image(indexed ? kSplashLogo8BitImage : kSplashLogoImage,
                                        indexed ? kSplashLogo8BitImageSize : kSplashLogoImageSize,
                                        kSplashLogoWidth * kSplashLogoHeight * pixelBytes,
                                        kReservedLogoSize, sReserved->logo);
    if (logo == nullptr)
        return STATUS_NO_MEMORY;
    uint32 logoWidth = min32(kSplashLogoWidth, width);
    video_blit_image(frameBuffer, logo, logoWidth, min32(height, kSplashLogoHeight),
                     kSplashLogoWidth, (width - logoWidth) * 50 / 100, top);
    kernel_args_free(logo);

    uint8* icons = (uint8*)inflate_image(
        indexed ? kSplashIcons8BitImage : kSplashIconsImage,
        indexed ? kSplashIcons8BitImageSize : kSplashIconsImageSize,
        kSplashIconsWidth * kSplashIconsHeight * pixelBytes, kReservedIconsSize, sReserved->icons);
    if (icons == nullptr)
        return STATUS_NO_MEMORY;
    gKernelArgs.boot_splash = icons;

    // The dim row, cut where the screen ends.
    uint32 iconsWidth = min32(kSplashIconsWidth, width);
    uint32 iconsTop = top + kSplashLogoHeight;
    uint32 iconsHeight = iconsTop < height ? min32(height - iconsTop, kSplashIconRowHeight) : 0;
    video_blit_image(frameBuffer, icons + kSplashIconRowHeight * kSplashIconsWidth * pixelBytes,
                     iconsWidth, iconsHeight, kSplashIconsWidth, (width - iconsWidth) * 50 / 100,
                     iconsTop);
    return STATUS_OK;
}
