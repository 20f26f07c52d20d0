// The image blit into each frame-buffer depth, byte by byte, and the depths
// this platform refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "firmware/Machine.h"
#include "loader/console.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "platform/efi/video.h"
#include "unit/video/VideoMachine.h"

// Blits the same 2x2 area at each depth into a plain byte buffer and compares the whole buffer, so
// wrong pixels and stray writes both show.
TEST(Blit, EveryDepthWritesItsPixelFormat)
{
    // Three pixels wide (blue, green, red); the blit takes the left two of
    // both rows.
    const uint8 colour[] = {0x10, 0x20, 0x30, 0xff, 0x80, 0x01, 9, 9, 9,
                            0x00, 0xff, 0x00, 0x07, 0x04, 0x80, 9, 9, 9};
    const uint8 indices[] = {1, 2, 3, 4, 5, 6};
    struct Case {
        uint8 depth;
        uint32 bytes;
        const uint8* image;
        // The expected pixels, row by row, as little-endian numbers. For blue 0x10, green 0x20,
        // red 0x30 at 16 bits, the top 5, 6 and 5 bits of red, green and blue give 6 << 11 | 8 <<
        // 5 | 2 = 0x3102; at 15 bits green keeps 5 bits as well, which gives 0x1882.
        uint32 pixels[4];
    } cases[] = {
        {32, 4, colour, {0x302010, 0x0180ff, 0x00ff00, 0x800407}},
        {24, 3, colour, {0x302010, 0x0180ff, 0x00ff00, 0x800407}},
        {16, 2, colour, {0x3102, 0x041f, 0x07e0, 0x8020}},
        {15, 2, colour, {0x1882, 0x021f, 0x03e0, 0x4000}},
        {8, 1, indices, {1, 2, 4, 5}},
    };
    const uint32 bytesPerRow = 16;
    for (const Case& c : cases) {
        memset(&gKernelArgs, 0, sizeof(gKernelArgs));
        gKernelArgs.frame_buffer_depth = c.depth;
        gKernelArgs.frame_buffer_bytes_per_row = bytesPerRow;
        // The filler 0xee makes any byte written outside the target visible.
        std::vector<uint8> frameBuffer(4 * bytesPerRow, 0xee);
        // The image is 3 pixels wide but only 2 are drawn, so the third of each row (the 9s) must
        // be skipped.
        video_blit_image((addr_t)frameBuffer.data(), c.image, 2, 2, 3, 1, 1);

        std::vector<uint8> expected(4 * bytesPerRow, 0xee);
        for (int i = 0; i < 4; i++) {
            // For the last pixel at 24 bits: row 2 * 16 + column 2 * 3 = byte 38.
            uint32 offset = (1 + i / 2) * bytesPerRow + (1 + i % 2) * c.bytes;
            memcpy(&expected[offset], &c.pixels[i], c.bytes);
        }
        EXPECT_EQ(frameBuffer, expected) << "depth " << (int)c.depth;
    }
    // The arguments are global; this leaves no frame-buffer values behind for later tests.
    memset(&gKernelArgs, 0, sizeof(gKernelArgs));
}

TEST(Blit, EachModeGetsItsOwnByteOrder)
{
    // Blue, green, red; the blit takes the left two of both rows.
    const uint8 image[] = {0x10, 0x20, 0x30, 0xff, 0x80, 0x01, 9, 9, 9,
                           0x00, 0xff, 0x00, 0x07, 0x04, 0x80, 9, 9, 9};
    // The image stores blue first while Rgb starts with red, so each triple is reversed.
    const sim::Rgb colours[] = {
        {0x30, 0x20, 0x10}, {0x01, 0x80, 0xff}, {0x00, 0xff, 0x00}, {0x80, 0x04, 0x07}};
    struct Case {
        const char* name;
        sim::GraphicsMode mode;
    } cases[] = {
        {"blue-green-red", test::bgr(64, 8)},
        {"red-green-blue", test::rgb(64, 8)},
        {"24-bit mask", test::mask24(64, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::VideoMachine machine({c.mode});
        // Both calls come before the blit, which takes the frame-buffer address from gKernelArgs.
        ASSERT_EQ(platform_init_video(), STATUS_OK);
        ASSERT_EQ(platform_switch_to_logo(), STATUS_OK);
        sim::GraphicsOutput& screen = machine.Graphics();
        memset(screen.FrameBuffer(), 0, gKernelArgs.frame_buffer_size);

        video_blit_image((addr_t)gKernelArgs.frame_buffer_start, image, 2, 2, 3, 5, 1);
        for (uint32 y = 0; y < 4; y++) {
            // The window is one pixel larger than the blit on each side, so spilling over an edge
            // is noticed.
            for (uint32 x = 4; x < 8; x++) {
                bool inside = x >= 5 && x < 7 && y >= 1 && y < 3;
                // For x = 6, y = 2 the index is 1 * 2 + 6 - 5 = 3, the last colour.
                sim::Rgb expected = inside ? colours[(y - 1) * 2 + x - 5] : sim::Rgb{0, 0, 0};
                EXPECT_EQ(screen.Pixel(x, y), expected) << x << "," << y;
            }
        }
    }
}

TEST(Blit, FourBitOutputAndPalettesPanic)
{
    struct Case {
        void (*call)();
        const char* text;
    } cases[] = {
        {[] { platform_blit4(0, nullptr, 1, 1, 1, 0, 0); },
         "*** PANIC ***\nplatform_blit4 unsupported"},
        {[] { platform_set_palette(nullptr); }, "*** PANIC ***\nplatform_set_palette unsupported"},
    };
    for (const Case& c : cases) {
        // A new machine for each case, so its console holds only this panic's text.
        sim::Machine machine;
        machine.StartPlatform();
        // The simulated machine reports the halt after a panic as an exception, which lets the
        // test go on and read the console.
        EXPECT_THROW(c.call(), sim::MachineHalted);
        EXPECT_EQ(machine.Console().Text(), c.text);
    }
}
