/*
 * Implements UEFI's graphics output protocol on one block of host memory mapped at a fixed
 * address. A program's call enters through the protocol's function pointers, is noted with the
 * firmware, and reaches the object recovered from the protocol pointer. SetMode fills fInfo, and
 * from then on the size, address and encoding of a pixel follow from it. Blt and the read-back for
 * tests share _Read and _Write, so both see the same pixel format. The mapping outlives the
 * objects, which only discard its contents.
 */
#include "firmware/GraphicsOutput.h"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

#include "firmware/Firmware.h"
#include "firmware/PngFile.h"

namespace sim
{

namespace
{

// Mapped once and kept, like the memory arena; each machine empties it.
void* sFrameBuffer = nullptr;

void map_frame_buffer()
{
    if (sFrameBuffer != nullptr) {
        // Dropping the pages of a private anonymous mapping makes later reads return zeros, so a
        // new machine starts with a black screen at the same address.
        madvise(sFrameBuffer, GraphicsOutput::kFrameBufferMaxSize, MADV_DONTNEED);
        return;
    }
    // MAP_FIXED_NOREPLACE fails rather than replacing something the host already has there, and
    // MAP_NORESERVE keeps the 48 MiB from counting as committed before they are touched.
    void* mapping = mmap((void*)GraphicsOutput::kFrameBufferBase,
                         GraphicsOutput::kFrameBufferMaxSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
    // Comparing with the wanted address covers MAP_FAILED as well as a kernel that takes the
    // address as a mere hint. sFrameBuffer stays null then, so a later machine tries again.
    if (mapping != (void*)GraphicsOutput::kFrameBufferBase)
        throw std::runtime_error("sim: cannot map the frame buffer at 0x7c000000");
    sFrameBuffer = mapping;
}

GraphicsOutput& output_of(efi_graphics_output_protocol* self)
{
    // Noted before the object is touched: once the boot services are left this throws, and
    // otherwise it resets the stall budget.
    note_firmware_call();
    return GraphicsOutput::FromProtocol(self);
}

EFIAPI efi_status gop_query_mode(efi_graphics_output_protocol* self, uint32_t mode,
                                 efi_uintn* sizeOfInfo, efi_graphics_output_mode_information** info)
{
    return output_of(self).QueryMode(mode, sizeOfInfo, info);
}

EFIAPI efi_status gop_set_mode(efi_graphics_output_protocol* self, uint32_t mode)
{
    return output_of(self).SetMode(mode);
}

EFIAPI efi_status gop_blt(efi_graphics_output_protocol* self, efi_graphics_output_blt_pixel* buffer,
                          efi_graphics_output_blt_operation operation, efi_uintn sourceX,
                          efi_uintn sourceY, efi_uintn destinationX, efi_uintn destinationY,
                          efi_uintn width, efi_uintn height, efi_uintn delta)
{
    return output_of(self).Blt(buffer, operation, sourceX, sourceY, destinationX, destinationY,
                               width, height, delta);
}

int lowest_bit(uint32_t mask)
{
    // The result of __builtin_ctz is undefined for zero, so an empty mask gets shift 0.
    return mask == 0 ? 0 : __builtin_ctz(mask);
}

// An 8-bit channel scaled into a mask, and back.
uint32_t to_mask(uint8_t value, uint32_t mask)
{
    if (mask == 0)
        return 0;
    uint32_t maximum = mask >> lowest_bit(mask);
    // Rounds to the nearest step; the mask's bits must be contiguous. With mask 0xF800 the maximum
    // is 31, so 128 becomes (3968 + 127) / 255 = 16, stored as 0x8000.
    return ((value * maximum + 127) / 255) << lowest_bit(mask);
}

uint8_t from_mask(uint32_t value, uint32_t mask)
{
    if (mask == 0)
        return 0;
    uint32_t maximum = mask >> lowest_bit(mask);
    // Also rounded, so a full channel comes back as 255. Narrow channels lose precision: the 16
    // stored for 128 under a 5-bit mask reads back as (4080 + 15) / 31 = 132.
    return (uint8_t)((((value & mask) >> lowest_bit(mask)) * 255 + maximum / 2) / maximum);
}

} // namespace

GraphicsOutput::GraphicsOutput(std::vector<GraphicsMode> modes, uint32_t initialMode)
    : fModes(std::move(modes))
{
    // This rejects an empty mode list too, since no index is below zero.
    if (initialMode >= fModes.size())
        throw std::invalid_argument("sim: initial graphics mode out of range");
    for (const GraphicsMode& mode : fModes) {
        efi_graphics_output_mode_information info = _InfoOf(mode);
        // Counts four bytes per pixel, the most BytesPerPixel can return, so narrower bit-mask
        // modes fit as well. The product is taken in 64 bits because large resolutions would wrap
        // in 32.
        if (info.PixelsPerScanLine < info.HorizontalResolution ||
            (uint64_t)info.PixelsPerScanLine * 4 * info.VerticalResolution > kFrameBufferMaxSize)
            throw std::invalid_argument("sim: graphics mode does not fit the frame buffer");
    }
    map_frame_buffer();

    // The protocol is the first member of Binding, which lets FromProtocol cast the pointer a
    // program passes back to the Binding and find the output.
    fBinding.protocol = {gop_query_mode, gop_set_mode, gop_blt, &fMode};
    fBinding.output = this;
    // The mode structure points at fInfo itself, so a later SetMode shows through the protocol
    // without a new pointer. A copied object would still point into the old one, hence no copying.
    fMode = {(uint32_t)fModes.size(), 0, &fInfo, sizeof(fInfo), 0, 0};
    // Needs the mapping made above, because setting a mode clears the frame buffer.
    SetMode(initialMode);
    // The firmware's own initial mode does not count; SetModeCalls reports only what came later.
    fSetModeCalls = 0;
}

GraphicsOutput::~GraphicsOutput()
{
    // Gives the pages back to the host but keeps the address range mapped for the next machine.
    madvise(sFrameBuffer, kFrameBufferMaxSize, MADV_DONTNEED);
}

efi_graphics_output_mode_information GraphicsOutput::_InfoOf(const GraphicsMode& mode)
{
    efi_graphics_output_mode_information info = {};
    info.Version = 0;
    info.HorizontalResolution = mode.width;
    info.VerticalResolution = mode.height;
    info.PixelFormat = mode.format;
    // For other formats the masks stay zero, even if the mode lists some.
    if (mode.format == PixelBitMask)
        info.PixelInformation = mode.masks;
    info.PixelsPerScanLine =
        mode.pixels_per_scan_line != 0 ? mode.pixels_per_scan_line : mode.width;
    return info;
}

uint8_t* GraphicsOutput::FrameBuffer() const
{
    return (uint8_t*)sFrameBuffer;
}

uint32_t GraphicsOutput::BytesPerPixel() const
{
    if (fInfo.PixelFormat != PixelBitMask)
        return 4;
    const efi_pixel_bitmask& masks = fInfo.PixelInformation;
    uint32_t all = masks.RedMask | masks.GreenMask | masks.BlueMask | masks.ReservedMask;
    // The highest bit of any mask, reserved included, rounded up to whole bytes. Masks 0xF800,
    // 0x07E0 and 0x001F combine to 0xFFFF, so (16 + 7) / 8 = 2 bytes. With no bits at all,
    // __builtin_clz would be undefined, so four is assumed.
    return all == 0 ? 4 : (32 - __builtin_clz(all) + 7) / 8;
}

uint8_t* GraphicsOutput::_At(uint32_t x, uint32_t y) const
{
    // Rows are a scan line apart, not a width. With 832 pixels per scan line at four bytes, pixel
    // (10, 2) lies at 2 * 3328 + 40 = 6696. There is no range check here; callers check first.
    return FrameBuffer() + (size_t)y * BytesPerRow() + (size_t)x * BytesPerPixel();
}

void GraphicsOutput::_Write(uint32_t x, uint32_t y, const efi_graphics_output_blt_pixel& pixel)
{
    uint8_t* at = _At(x, y);
    switch (fInfo.PixelFormat) {
    case PixelRedGreenBlueReserved8BitPerColor:
        at[0] = pixel.Red, at[1] = pixel.Green, at[2] = pixel.Blue, at[3] = 0;
        break;
    case PixelBitMask: {
        const efi_pixel_bitmask& masks = fInfo.PixelInformation;
        uint32_t value = to_mask(pixel.Red, masks.RedMask) | to_mask(pixel.Green, masks.GreenMask) |
                         to_mask(pixel.Blue, masks.BlueMask);
        // Copies just the pixel's own low-order bytes (the host is little-endian), so a two- or
        // three-byte pixel does not spill into its right neighbour.
        memcpy(at, &value, BytesPerPixel());
        break;
    }
    default:
        // Blue-green-red, and the card's own layout of a blt-only mode.
        at[0] = pixel.Blue, at[1] = pixel.Green, at[2] = pixel.Red, at[3] = 0;
        break;
    }
}

efi_graphics_output_blt_pixel GraphicsOutput::_Read(uint32_t x, uint32_t y) const
{
    const uint8_t* at = _At(x, y);
    switch (fInfo.PixelFormat) {
    case PixelRedGreenBlueReserved8BitPerColor:
        // A blt pixel lists blue first, so the bytes are taken in reverse.
        return {at[2], at[1], at[0], 0};
    case PixelBitMask: {
        const efi_pixel_bitmask& masks = fInfo.PixelInformation;
        // Starts at zero because a narrow pixel fills only the low bytes.
        uint32_t value = 0;
        memcpy(&value, at, BytesPerPixel());
        return {from_mask(value, masks.BlueMask), from_mask(value, masks.GreenMask),
                from_mask(value, masks.RedMask), 0};
    }
    default:
        return {at[0], at[1], at[2], 0};
    }
}

Rgb GraphicsOutput::Pixel(uint32_t x, uint32_t y) const
{
    // The padding between the width and the end of the scan line counts as outside.
    if (x >= fInfo.HorizontalResolution || y >= fInfo.VerticalResolution)
        throw std::out_of_range("sim: pixel outside the screen");
    efi_graphics_output_blt_pixel pixel = _Read(x, y);
    return {pixel.Red, pixel.Green, pixel.Blue};
}

void GraphicsOutput::SavePng(const std::string& path) const
{
    std::vector<uint8_t> rgb;
    rgb.reserve((size_t)fInfo.HorizontalResolution * fInfo.VerticalResolution * 3);
    for (uint32_t y = 0; y < fInfo.VerticalResolution; y++) {
        for (uint32_t x = 0; x < fInfo.HorizontalResolution; x++) {
            // Going through Pixel leaves out the scan line padding, so the rows are packed at
            // three bytes per pixel as the image needs.
            Rgb pixel = Pixel(x, y);
            rgb.insert(rgb.end(), {pixel.red, pixel.green, pixel.blue});
        }
    }
    write_png(path, fInfo.HorizontalResolution, fInfo.VerticalResolution, rgb);
}

efi_status GraphicsOutput::QueryMode(uint32_t mode, efi_uintn* sizeOfInfo,
                                     efi_graphics_output_mode_information** info)
{
    if (sizeOfInfo == nullptr || info == nullptr || mode >= fModes.size())
        return EFI_INVALID_PARAMETER;
    // The caller owns the copy and gives it back with FreePool.
    void* buffer;
    efi_status status = Firmware::Current().AllocatePool(
        EfiBootServicesData, sizeof(efi_graphics_output_mode_information), &buffer);
    // On failure the caller's two outputs are left untouched.
    if (status != EFI_SUCCESS)
        return status;
    *(efi_graphics_output_mode_information*)buffer = _InfoOf(fModes[mode]);
    *info = (efi_graphics_output_mode_information*)buffer;
    *sizeOfInfo = sizeof(efi_graphics_output_mode_information);
    return EFI_SUCCESS;
}

efi_status GraphicsOutput::SetMode(uint32_t mode)
{
    // A refused mode changes nothing: the current mode, the picture and the call count stay.
    if (mode >= fModes.size())
        return EFI_UNSUPPORTED;
    fInfo = _InfoOf(fModes[mode]);
    fMode.Mode = mode;
    // A blt-only mode has no frame buffer the program may touch.
    bool direct = fInfo.PixelFormat != PixelBltOnly;
    // The memory behind a blt-only mode still exists and Blt draws into it; only the address and
    // size are withheld from the program.
    fMode.FrameBufferBase = direct ? kFrameBufferBase : 0;
    fMode.FrameBufferSize = direct ? (efi_uintn)BytesPerRow() * fInfo.VerticalResolution : 0;
    // Clears the padding too, using the new mode's row size, which is why fInfo is set first.
    memset(FrameBuffer(), 0, (size_t)BytesPerRow() * fInfo.VerticalResolution);
    fSetModeCalls++;
    return EFI_SUCCESS;
}

efi_status GraphicsOutput::Blt(efi_graphics_output_blt_pixel* buffer,
                               efi_graphics_output_blt_operation operation, efi_uintn sourceX,
                               efi_uintn sourceY, efi_uintn destinationX, efi_uintn destinationY,
                               efi_uintn width, efi_uintn height, efi_uintn delta)
{
    // The buffer may be null only when copying within the screen, the one operation that does not
    // use it.
    if (width == 0 || height == 0 || (operation != EfiBltVideoToVideo && buffer == nullptr))
        return EFI_INVALID_PARAMETER;
    // Zero means tightly packed rows: a width of 10 gives 40 bytes.
    if (delta == 0)
        delta = width * sizeof(efi_graphics_output_blt_pixel);
    auto fits = [&](efi_uintn x, efi_uintn y) {
        // Each coordinate is compared before it is subtracted, so a huge value cannot wrap around.
        // On a screen 800 wide, x = 790 with width 20 fails because 20 exceeds the 10 left.
        return x <= fInfo.HorizontalResolution && width <= fInfo.HorizontalResolution - x &&
               y <= fInfo.VerticalResolution && height <= fInfo.VerticalResolution - y;
    };
    auto pixelOf = [&](efi_uintn x, efi_uintn y) {
        // The row offset is in bytes and x in pixels. Nothing here knows the buffer's real size,
        // so it must cover the rectangle at its offset.
        return (efi_graphics_output_blt_pixel*)((uint8_t*)buffer + y * delta) + x;
    };

    // Visits the rectangle's pixels by their offsets in it.
    auto each = [&](auto&& visit) {
        for (efi_uintn y = 0; y < height; y++)
            for (efi_uintn x = 0; x < width; x++)
                visit(x, y);
    };

    switch (operation) {
    case EfiBltVideoFill:
        if (!fits(destinationX, destinationY))
            return EFI_INVALID_PARAMETER;
        // A fill reads just the first pixel of the buffer and ignores the source coordinates and
        // delta.
        each(
            [&](efi_uintn x, efi_uintn y) { _Write(destinationX + x, destinationY + y, *buffer); });
        return EFI_SUCCESS;
    case EfiBltBufferToVideo:
        if (!fits(destinationX, destinationY))
            return EFI_INVALID_PARAMETER;
        each([&](efi_uintn x, efi_uintn y) {
            _Write(destinationX + x, destinationY + y, *pixelOf(sourceX + x, sourceY + y));
        });
        return EFI_SUCCESS;
    case EfiBltVideoToBltBuffer:
        if (!fits(sourceX, sourceY))
            return EFI_INVALID_PARAMETER;
        each([&](efi_uintn x, efi_uintn y) {
            *pixelOf(destinationX + x, destinationY + y) = _Read(sourceX + x, sourceY + y);
        });
        return EFI_SUCCESS;
    case EfiBltVideoToVideo: {
        if (!fits(sourceX, sourceY) || !fits(destinationX, destinationY))
            return EFI_INVALID_PARAMETER;
        // Through a copy: the rectangles may overlap.
        std::vector<efi_graphics_output_blt_pixel> copy(width * height);
        // The whole source is read before the first write; otherwise a shift by one row would
        // smear that row over the rest.
        each([&](efi_uintn x, efi_uintn y) {
            copy[y * width + x] = _Read(sourceX + x, sourceY + y);
        });
        each([&](efi_uintn x, efi_uintn y) {
            _Write(destinationX + x, destinationY + y, copy[y * width + x]);
        });
        return EFI_SUCCESS;
    }
    }
    // Reached only for an operation outside the four above.
    return EFI_INVALID_PARAMETER;
}

} // namespace sim
