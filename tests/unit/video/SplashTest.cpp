// The splash as the screen shows it after the switch: every pixel of the
// logo and of the dim icon row where they belong, black elsewhere; the frame
// buffer described to the kernel; the icons handed over.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "loader/platform.h"
#include "platform/efi/splash/splash_images.h"
#include "platform/efi/video.h"
#include "unit/video/VideoMachine.h"

namespace
{

using namespace test;

// Half-open on both axes: the left and top edges count as inside, the right and bottom edges as
// outside. A rectangle of height 0 therefore contains no pixel, which the 300x60 case below uses
// for its missing icons.
struct Rect {
    uint32_t x, y, width, height;
    bool Contains(uint32_t px, uint32_t py) const
    {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
};

// The pixel of a 24-bit picture (blue, green, red).
sim::Rgb picture_pixel(const std::vector<uint8_t>& picture, uint32_t width, uint32_t x, uint32_t y)
{
    // Rows follow each other without padding, so pixel (x, y) starts at byte (y * width + x) * 3.
    // The three bytes are turned round on return, because Rgb takes red first.
    const uint8_t* at = &picture[(y * width + x) * 3];
    return {at[2], at[1], at[0]};
}

} // namespace

TEST(Splash, LogoAndIconsAtTheirPlacesOnEveryScreenSize)
{
    // inflated() throws unless the data has exactly the given size, so these two lines also check
    // the pictures' dimensions.
    std::vector<uint8_t> logo = inflated(kSplashLogoImage, kSplashLogoImageSize, 372 * 96 * 3);
    // The icon picture is 80 rows high but holds two rows of icons of 40 each; the screen is
    // expected to show the lower one.
    std::vector<uint8_t> icons = inflated(kSplashIconsImage, kSplashIconsImageSize, 308 * 80 * 3);

    // The rectangles are already clipped to the screen. Logo and icon row are centred as one block
    // 96 + 40 = 136 high: on 1024x768 the logo starts at x = (1024 - 372) / 2 = 326 and y = (768 -
    // 136) / 2 = 316, and the icons at x = (1024 - 308) / 2 = 358 and y = 316 + 96 = 412. A
    // negative result becomes 0.
    struct Case {
        sim::GraphicsMode mode;
        Rect logo;
        Rect icons;
    } cases[] = {
        {bgr(1024, 768), {326, 316, 372, 96}, {358, 412, 308, 40}},
        {mask24(800, 600), {214, 232, 372, 96}, {246, 328, 308, 40}},
        {rgb(800, 600), {214, 232, 372, 96}, {246, 328, 308, 40}},
        {bgr(640, 480, 704), {134, 172, 372, 96}, {166, 268, 308, 40}},
        // Narrower than the logo: its left part from x = 0.
        {bgr(320, 200), {0, 32, 320, 96}, {6, 128, 308, 40}},
        // 100 high: logo from the top, the icons' first 4 rows below it.
        {bgr(640, 100), {134, 0, 372, 96}, {166, 96, 308, 4}},
        // Lower than the logo: no icons at all.
        {bgr(300, 60), {0, 0, 300, 60}, {0, 96, 300, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode.width) + "x" + std::to_string(c.mode.height));
        VideoMachine machine({c.mode});
        ASSERT_EQ(platform_init_video(), STATUS_OK);
        ASSERT_EQ(platform_switch_to_logo(), STATUS_OK);

        sim::GraphicsOutput& screen = machine.Graphics();
        // Counts every wrong pixel, but only the first three are reported one by one, so a picture
        // that is off by a column does not flood the log. The comparison has to stand before
        // wrong++, or right pixels would be counted too.
        size_t wrong = 0;
        for (uint32_t y = 0; y < c.mode.height; y++) {
            for (uint32_t x = 0; x < c.mode.width; x++) {
                sim::Rgb expected = {0, 0, 0};
                // Outside both rectangles black is expected. The + 40 for the icons skips the
                // upper half of their picture: on 640x100 the screen rows 96 to 99 show picture
                // rows 40 to 43.
                if (c.logo.Contains(x, y))
                    expected = picture_pixel(logo, 372, x - c.logo.x, y - c.logo.y);
                else if (c.icons.Contains(x, y))
                    expected = picture_pixel(icons, 308, x - c.icons.x, y - c.icons.y + 40);
                if (!(screen.Pixel(x, y) == expected) && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y;
            }
        }
        EXPECT_EQ(wrong, 0u);
        // Nothing is written past the frame buffer's end (the card's memory
        // goes on there).
        const uint8_t* end = screen.FrameBuffer() + gKernelArgs.frame_buffer_size;
        // Counts the zero bytes in the 64 rows behind the buffer; a single other byte makes the
        // count fall short.
        EXPECT_EQ(std::count(end, end + 64 * screen.BytesPerRow(), 0), 64 * screen.BytesPerRow());
        // Something was drawn, and not only black.
        EXPECT_FALSE(screen.Pixel(c.logo.x + 60, c.logo.y + 48) == (sim::Rgb{0, 0, 0}));
    }
}

TEST(Splash, TheFrameBufferIsDescribedToTheKernel)
{
    // The row length follows the card's scan line, not the visible width: 1280 pixels of 4 bytes
    // make 5120 although the mode is 1024 wide. With 24 bits a pixel takes 3 bytes, so 800 make
    // 2400.
    struct Case {
        sim::GraphicsMode mode;
        uint8_t depth;
        uint32_t bytesPerRow;
    } cases[] = {
        {bgr(1024, 768), 32, 4096},
        {bgr(1024, 768, 1280), 32, 5120},
        {rgb(640, 480), 32, 2560},
        {mask24(800, 600), 24, 2400},
    };
    for (const Case& c : cases) {
        VideoMachine machine({c.mode});
        ASSERT_EQ(platform_init_video(), STATUS_OK);
        ASSERT_EQ(platform_switch_to_logo(), STATUS_OK);
        EXPECT_EQ(gKernelArgs.frame_buffer_start, sim::GraphicsOutput::kFrameBufferBase);
        // The cast widens the product before it is compared with the 64-bit size.
        EXPECT_EQ(gKernelArgs.frame_buffer_size, (uint64)c.bytesPerRow * c.mode.height);
        EXPECT_EQ(gKernelArgs.frame_buffer_width, c.mode.width);
        EXPECT_EQ(gKernelArgs.frame_buffer_height, c.mode.height);
        EXPECT_EQ(gKernelArgs.frame_buffer_depth, c.depth);
        EXPECT_EQ(gKernelArgs.frame_buffer_bytes_per_row, c.bytesPerRow);
        EXPECT_EQ(gKernelArgs.frame_buffer_enabled, 1);
    }
}

TEST(Splash, TheKernelGetsTheInflatedIconsInItsMemory)
{
    VideoMachine machine({bgr(800, 600)});
    ASSERT_EQ(platform_init_video(), STATUS_OK);
    ASSERT_EQ(platform_switch_to_logo(), STATUS_OK);

    // 73920 is 308 * 80 * 3: the kernel gets the whole icon picture, both halves, and not just the
    // 40 rows that are drawn.
    std::vector<uint8_t> icons = inflated(kSplashIconsImage, kSplashIconsImageSize, 73920);
    void* splash = gKernelArgs.boot_splash;
    ASSERT_NE(splash, nullptr);
    EXPECT_EQ(memcmp(splash, icons.data(), icons.size()), 0);
    uint64 kernelAddress = 0;
    EXPECT_EQ(platform_bootloader_address_to_kernel_address(splash, &kernelAddress), STATUS_OK);
    // The bound is where the top 2 GiB of the 64-bit address space begin, far above the address at
    // which the loader itself sees the picture.
    EXPECT_GE(kernelAddress, 0xffffffff80000000ULL);
}

TEST(Splash, PaletteFormsShowTheSamePictures)
{
    struct Case {
        const uint8* packed24;
        size_t size24;
        const uint8* packed8;
        size_t size8;
        size_t pixels;
    } cases[] = {
        {kSplashLogoImage, kSplashLogoImageSize, kSplashLogo8BitImage, kSplashLogo8BitImageSize,
         372 * 96},
        {kSplashIconsImage, kSplashIconsImageSize, kSplashIcons8BitImage, kSplashIcons8BitImageSize,
         308 * 80},
    };
    // 256 entries of 3 bytes, so that whatever value an index byte has, the lookup below stays
    // inside the palette.
    ASSERT_EQ(kSplashPaletteSize, 768u);
    for (const Case& c : cases) {
        std::vector<uint8_t> full = inflated(c.packed24, c.size24, c.pixels * 3);
        std::vector<uint8_t> indexed = inflated(c.packed8, c.size8, c.pixels);
        size_t coloured = 0;
        for (size_t i = 0; i < c.pixels; i++) {
            // A palette entry is stored red, green, blue but the full picture blue, green, red;
            // hence the 2 - channel on the picture's side.
            const uint8* entry = &kSplashPalette[indexed[i] * 3];
            int error = 0;
            for (int channel = 0; channel < 3; channel++) {
                int difference = (int)entry[channel] - full[i * 3 + 2 - channel];
                // The squared differences of the three channels add up. With steps of 51 the
                // nearest value is at most 25.5 away, rounded up to 26, which gives the limit of 3
                // * 26 * 26 = 2028.
                error += difference * difference;
            }
            // Within the palette's steps of 51.
            ASSERT_LE(error, 3 * 26 * 26) << "pixel " << i;
            // Blue unlike red means the pixel is not grey. Without this count two grey pictures
            // could agree with each other and pass; for the logo more than 35712 / 20 = 1785 such
            // pixels are required.
            if (full[i * 3] != full[i * 3 + 2])
                coloured++;
        }
        EXPECT_GT(coloured, c.pixels / 20);
    }
}

TEST(Splash, PictureOfTheScreen)
{
    VideoMachine machine({bgr(640, 480)});
    ASSERT_EQ(platform_init_video(), STATUS_OK);
    ASSERT_EQ(platform_switch_to_logo(), STATUS_OK);
    std::string path = std::string(ORVIA_BINARY_DIR) + "/tests/splash-640x480.png";
    machine.Graphics().SavePng(path);
    std::ifstream file(path, std::ios::binary);
    // Filled with zeros beforehand, so a file that is absent or too short leaves bytes that do not
    // match the PNG signature.
    std::string signature(8, '\0');
    file.read(signature.data(), 8);
    EXPECT_EQ(signature, std::string("\x89PNG\r\n\x1a\n", 8));
}
