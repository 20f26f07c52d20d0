// The machine's graphics card: UEFI's graphics-output protocol over a list of
// modes, and a frame buffer at a fixed address outside the memory arena (as a
// card's memory lies outside RAM) that tests read back pixel by pixel.
#ifndef FIRMWARE_GRAPHICS_OUTPUT_H
#define FIRMWARE_GRAPHICS_OUTPUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/efi/uefi/graphics_output.h"

namespace sim
{

struct GraphicsMode {
    uint32_t width;
    uint32_t height;
    efi_graphics_pixel_format format = PixelBlueGreenRedReserved8BitPerColor;
    // Used by PixelBitMask only.
    efi_pixel_bitmask masks = {};
    // 0: the width.
    uint32_t pixels_per_scan_line = 0;
};

struct Rgb {
    uint8_t red, green, blue;
    bool operator==(const Rgb&) const = default;
};

class GraphicsOutput
{
public:
    // The frame buffer's physical address; it holds the largest mode.
    static constexpr uint64_t kFrameBufferBase = 0x7c000000;
    static constexpr uint64_t kFrameBufferMaxSize = 0x3000000;

    // The firmware starts in initialMode, as real firmware has set a mode
    // before it starts a program.
    GraphicsOutput(std::vector<GraphicsMode> modes, uint32_t initialMode);
    ~GraphicsOutput();
    GraphicsOutput(const GraphicsOutput&) = delete;
    GraphicsOutput& operator=(const GraphicsOutput&) = delete;

    efi_graphics_output_protocol* Protocol() { return &fBinding.protocol; }
    static GraphicsOutput& FromProtocol(efi_graphics_output_protocol* protocol)
    {
        return *reinterpret_cast<Binding*>(protocol)->output;
    }

    const efi_graphics_output_mode_information& Info() const { return fInfo; }
    uint32_t CurrentMode() const { return fMode.Mode; }
    // How often SetMode succeeded.
    unsigned SetModeCalls() const { return fSetModeCalls; }
    uint8_t* FrameBuffer() const;
    uint32_t BytesPerPixel() const;
    uint32_t BytesPerRow() const { return BytesPerPixel() * fInfo.PixelsPerScanLine; }

    // The visible pixel, decoded from the current mode's format.
    Rgb Pixel(uint32_t x, uint32_t y) const;
    // The visible screen as a PNG file; throws std::runtime_error on failure.
    void SavePng(const std::string& path) const;

    efi_status QueryMode(uint32_t mode, efi_uintn* sizeOfInfo,
                         efi_graphics_output_mode_information** info);
    efi_status SetMode(uint32_t mode);
    efi_status Blt(efi_graphics_output_blt_pixel* buffer,
                   efi_graphics_output_blt_operation operation, efi_uintn sourceX,
                   efi_uintn sourceY, efi_uintn destinationX, efi_uintn destinationY,
                   efi_uintn width, efi_uintn height, efi_uintn delta);

private:
    struct Binding {
        efi_graphics_output_protocol protocol;
        GraphicsOutput* output;
    };

    static efi_graphics_output_mode_information _InfoOf(const GraphicsMode& mode);
    uint8_t* _At(uint32_t x, uint32_t y) const;
    void _Write(uint32_t x, uint32_t y, const efi_graphics_output_blt_pixel& pixel);
    efi_graphics_output_blt_pixel _Read(uint32_t x, uint32_t y) const;

    Binding fBinding;
    efi_graphics_output_protocol_mode fMode;
    efi_graphics_output_mode_information fInfo;
    std::vector<GraphicsMode> fModes;
    unsigned fSetModeCalls = 0;
};

} // namespace sim

#endif
