// A simulated machine with a graphics card for the video tests, the splash
// pictures as the build made them, and the kernel-argument fields reset.
#ifndef TESTS_UNIT_VIDEO_VIDEO_MACHINE_H
#define TESTS_UNIT_VIDEO_VIDEO_MACHINE_H

#include <zlib.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/Machine.h"
#include "loader/kernel_args.h"

namespace test
{

// A scanLine of 0 stands for rows as long as the mode is wide; a larger value gives rows with
// unused pixels at their end.
inline sim::GraphicsMode bgr(uint32_t width, uint32_t height, uint32_t scanLine = 0)
{
    return {width, height, PixelBlueGreenRedReserved8BitPerColor, {}, scanLine};
}

inline sim::GraphicsMode rgb(uint32_t width, uint32_t height)
{
    return {width, height, PixelRedGreenBlueReserved8BitPerColor, {}, 0};
}

// The one bit-mask layout the loader draws: 24 bits, red on top.
inline sim::GraphicsMode mask24(uint32_t width, uint32_t height)
{
    return {width, height, PixelBitMask, {0xff0000, 0xff00, 0xff, 0}, 0};
}

// Red 5, green 6 and blue 5 bits: a layout that the tests expect to be left out of the mode list.
inline sim::GraphicsMode mask16(uint32_t width, uint32_t height)
{
    return {width, height, PixelBitMask, {0xf800, 0x7e0, 0x1f, 0}, 0};
}

inline sim::GraphicsMode blt_only(uint32_t width, uint32_t height)
{
    return {width, height, PixelBltOnly, {}, 0};
}

// gKernelArgs is global, so it is zeroed both before and after each machine to keep one test's
// results out of the next. Whatever a test puts into it must be set after construction.
class VideoMachine
{
public:
    explicit VideoMachine(std::vector<sim::GraphicsMode> modes, uint32_t initialMode = 0)
    {
        memset(&gKernelArgs, 0, sizeof(gKernelArgs));
        sim::MachineOptions options;
        options.graphics_modes = std::move(modes);
        options.graphics_initial_mode = initialMode;
        fMachine = std::make_unique<sim::Machine>(options);
        fMachine->StartPlatform();
    }
    ~VideoMachine() { memset(&gKernelArgs, 0, sizeof(gKernelArgs)); }

    sim::Machine& Machine() { return *fMachine; }
    sim::GraphicsOutput& Graphics() { return fMachine->Graphics(); }

private:
    std::unique_ptr<sim::Machine> fMachine;
};

// A zlib-compressed picture, inflated.
inline std::vector<uint8_t> inflated(const uint8_t* packed, size_t packedSize, size_t size)
{
    // The spare byte exposes data that is too long: one byte more gives length = size + 1 and
    // fails the comparison, and anything beyond that makes uncompress() fail.
    std::vector<uint8_t> result(size + 1);
    uLongf length = result.size();
    if (uncompress(result.data(), &length, packed, packedSize) != Z_OK || length != size)
        throw std::runtime_error("splash picture does not inflate to its size");
    // Cuts off the spare byte again.
    result.resize(size);
    return result;
}

} // namespace test

#endif
