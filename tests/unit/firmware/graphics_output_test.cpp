// The simulated graphics card: its modes as UEFI describes them, the pixel
// layouts of the frame buffer, Blt, and pictures of the screen.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "firmware/Machine.h"
#include "platform/efi/efi_platform.h"

namespace
{

// Everything but the modes keeps its default. The initial mode is an index into the list.
sim::MachineOptions with_modes(std::vector<sim::GraphicsMode> modes, uint32_t initial = 0)
{
    sim::MachineOptions options;
    options.graphics_modes = std::move(modes);
    options.graphics_initial_mode = initial;
    return options;
}

// Returns null instead of failing the test, so that a test can also expect a machine without
// graphics.
efi_graphics_output_protocol* locate()
{
    efi_guid guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
    void* interface = nullptr;
    if (kBootServices->LocateProtocol(&guid, nullptr, &interface) != EFI_SUCCESS)
        return nullptr;
    return (efi_graphics_output_protocol*)interface;
}

// Width and height come first and pixels per scan line last. Six pixels to a line of four leave
// two unused at the end of each row, which catches code that takes the width for the stride. A
// zero there means no such padding.
const sim::GraphicsMode kBgr = {4, 3, PixelBlueGreenRedReserved8BitPerColor, {}, 6};
const sim::GraphicsMode kRgb = {4, 3, PixelRedGreenBlueReserved8BitPerColor, {}, 0};
// For a bit mask the pixel's size follows from the masks: these reach bit 23 and give three bytes,
// the next ones reach bit 15 and give two.
const sim::GraphicsMode kMask24 = {4, 3, PixelBitMask, {0xff0000, 0xff00, 0xff, 0}, 0};
const sim::GraphicsMode kMask16 = {4, 3, PixelBitMask, {0xf800, 0x7e0, 0x1f, 0}, 0};
const sim::GraphicsMode kBltOnly = {4, 3, PixelBltOnly, {}, 0};

} // namespace

TEST(GraphicsOutput, ModesAsTheProtocolDescribesThem)
{
    {
        // A machine has no graphics card unless modes are given. The block ends it before the next
        // machine is made, as two cannot exist together.
        sim::Machine machine;
        EXPECT_EQ(locate(), nullptr);
    }
    sim::Machine machine(with_modes({kBgr, kMask16, kBltOnly}, 1));
    efi_graphics_output_protocol* gop = locate();
    ASSERT_EQ(gop, machine.Graphics().Protocol());
    EXPECT_EQ(gop->Mode->MaxMode, 3u);
    EXPECT_EQ(gop->Mode->Mode, 1u);
    EXPECT_EQ(gop->Mode->SizeOfInfo, sizeof(efi_graphics_output_mode_information));

    efi_uintn size = 0;
    efi_graphics_output_mode_information* info = nullptr;
    // Mode 0 is queried while mode 1 is set, so the answer must come from the index and not from
    // the current mode.
    ASSERT_EQ(gop->QueryMode(gop, 0, &size, &info), EFI_SUCCESS);
    EXPECT_EQ(size, sizeof(*info));
    EXPECT_EQ(info->HorizontalResolution, 4u);
    EXPECT_EQ(info->VerticalResolution, 3u);
    EXPECT_EQ(info->PixelFormat, PixelBlueGreenRedReserved8BitPerColor);
    EXPECT_EQ(info->PixelsPerScanLine, 6u);
    // The caller owns the copy.
    EXPECT_TRUE(machine.Memory().Contains((addr_t)info, sizeof(*info)));
    EXPECT_EQ(kBootServices->FreePool(info), EFI_SUCCESS);
    // Modes are numbered from 0, so 3 is the first index past the end. SetMode below answers the
    // same index with a different status.
    EXPECT_EQ(gop->QueryMode(gop, 3, &size, &info), EFI_INVALID_PARAMETER);

    // A frame buffer's size is pixels per scan line times bytes per pixel times height: 6 * 4 * 3
    // = 72 bytes for the padded mode and 4 * 2 * 3 = 24 for the 16 bit one.
    struct Case {
        uint32_t mode;
        efi_physical_address base;
        efi_uintn size;
        efi_graphics_pixel_format format;
    } cases[] = {
        {0, sim::GraphicsOutput::kFrameBufferBase, 6 * 4 * 3,
         PixelBlueGreenRedReserved8BitPerColor},
        {1, sim::GraphicsOutput::kFrameBufferBase, 4 * 2 * 3, PixelBitMask},
        // No frame buffer for the program in a blt-only mode.
        {2, 0, 0, PixelBltOnly},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(gop->SetMode(gop, c.mode), EFI_SUCCESS);
        EXPECT_EQ(gop->Mode->Mode, c.mode);
        EXPECT_EQ(gop->Mode->FrameBufferBase, c.base);
        EXPECT_EQ(gop->Mode->FrameBufferSize, c.size);
        EXPECT_EQ(gop->Mode->Info->PixelFormat, c.format);
    }
    EXPECT_EQ(gop->SetMode(gop, 3), EFI_UNSUPPORTED);
    // The refused call leaves the last mode of the table in force.
    EXPECT_EQ(gop->Mode->Mode, 2u);
}

TEST(GraphicsOutput, BltWritesEachPixelLayout)
{
    // The bytes are those of one pixel in memory order. In the 16 bit row the bits form 0xfa10,
    // which is stored low byte first as 0x10, 0xfa.
    struct Case {
        sim::GraphicsMode mode;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {kBgr, {0x80, 0x40, 0xff, 0}},
        {kRgb, {0xff, 0x40, 0x80, 0}},
        {kMask24, {0x80, 0x40, 0xff}},
        // 0xff -> 31, 0x40 -> 16, 0x80 -> 16 (rounded): 11111 010000 10000
        {kMask16, {0x10, 0xfa}},
        {kBltOnly, {0x80, 0x40, 0xff, 0}},
    };
    for (const Case& c : cases) {
        sim::Machine machine(with_modes({c.mode}));
        efi_graphics_output_protocol* gop = machine.Graphics().Protocol();
        // A blt pixel lists blue, green, red and a reserved byte, so this is red 0xff, green 0x40
        // and blue 0x80.
        efi_graphics_output_blt_pixel colour = {0x80, 0x40, 0xff, 0};
        // Fills the 2 by 2 square whose top left pixel is (1, 1). A fill has no source position,
        // so the first pair of coordinates is zero.
        ASSERT_EQ(gop->Blt(gop, &colour, EfiBltVideoFill, 0, 0, 1, 1, 2, 2, 0), EFI_SUCCESS);

        sim::GraphicsOutput& card = machine.Graphics();
        // One row down and one pixel across is the square's first pixel. The card's own view of
        // its memory works in the blt-only mode too, where the protocol gives no address.
        const uint8_t* at = card.FrameBuffer() + card.BytesPerRow() + card.BytesPerPixel();
        EXPECT_EQ(std::vector<uint8_t>(at, at + c.bytes.size()), c.bytes) << c.mode.format;
        EXPECT_EQ(card.Pixel(0, 0), (sim::Rgb{0, 0, 0}));

        // Back through the buffer: the fill round trips (16 bits lose the
        // low bits of each channel).
        efi_graphics_output_blt_pixel read[4] = {};
        ASSERT_EQ(gop->Blt(gop, read, EfiBltVideoToBltBuffer, 1, 1, 0, 0, 2, 2, 0), EFI_SUCCESS);
        // A delta of zero means the buffer's rows are packed at the width of the copy, two pixels,
        // so read[3] is the lower right pixel of the square, (2, 2) on the screen.
        sim::Rgb pixel = card.Pixel(2, 2);
        EXPECT_EQ(read[3].Red, pixel.red);
        EXPECT_EQ(read[3].Green, pixel.green);
        EXPECT_EQ(read[3].Blue, pixel.blue);
        // Of the modes in the table, only the 16 bit one is excluded here, since it cannot return
        // the exact colour.
        if (c.mode.format != PixelBitMask || c.mode.masks.RedMask == 0xff0000)
            EXPECT_EQ(pixel, (sim::Rgb{0xff, 0x40, 0x80}));

        efi_graphics_output_blt_pixel two[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
        ASSERT_EQ(gop->Blt(gop, two, EfiBltBufferToVideo, 0, 0, 2, 0, 2, 1, 0), EFI_SUCCESS);
        // Copies the two pixels just written at (2, 0) to (0, 2). No buffer takes part, so the
        // pointer may be null.
        ASSERT_EQ(gop->Blt(gop, nullptr, EfiBltVideoToVideo, 2, 0, 0, 2, 2, 1, 0), EFI_SUCCESS);
        EXPECT_EQ(card.Pixel(0, 2), card.Pixel(2, 0));
        EXPECT_EQ(card.Pixel(1, 2), card.Pixel(3, 0));
        // Columns 3 and 4 are asked for on a screen whose last column is 3. The call is refused
        // instead of being clipped.
        EXPECT_EQ(gop->Blt(gop, &colour, EfiBltVideoFill, 0, 0, 3, 0, 2, 1, 0),
                  EFI_INVALID_PARAMETER);
    }
}

TEST(GraphicsOutput, ScreenPictureIsAPng)
{
    sim::Machine machine(with_modes({{3, 2}}));
    efi_graphics_output_protocol* gop = machine.Graphics().Protocol();
    // Blue comes first, so the top row is red, green, blue. The pixel {1, 2, 3} has three
    // different channels and so reveals any swap.
    efi_graphics_output_blt_pixel pixels[6] = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0},
                                               {1, 2, 3, 0},   {0, 0, 0, 0},   {255, 255, 255, 0}};
    ASSERT_EQ(gop->Blt(gop, pixels, EfiBltBufferToVideo, 0, 0, 0, 0, 3, 2, 0), EFI_SUCCESS);

    std::string path = std::string(::testing::TempDir()) + "/screen.png";
    machine.Graphics().SavePng(path);
    std::ifstream file(path, std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    // Walk the chunks, checking each CRC; keep the header and the data.
    auto be32 = [&](size_t at) {
        return (uint32_t)(uint8_t)png[at] << 24 | (uint32_t)(uint8_t)png[at + 1] << 16 |
               (uint32_t)(uint8_t)png[at + 2] << 8 | (uint8_t)png[at + 3];
    };
    std::string header, data, types;
    // A chunk takes 12 bytes besides its data: length, type and CRC, four each. The loop needs
    // that much left to go on, and the assertion inside checks the data's length before anything
    // is read by it.
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t length = be32(at);
        ASSERT_LE(at + 12 + length, png.size());
        std::string type = png.substr(at + 4, 4);
        // The CRC covers the type and the data but not the length field, hence the start at at + 4
        // and the four extra bytes.
        EXPECT_EQ(crc32(0, (const Bytef*)png.data() + at + 4, length + 4), be32(at + 8 + length));
        if (type == "IHDR")
            header = png.substr(at + 8, length);
        if (type == "IDAT")
            data += png.substr(at + 8, length);
        types += type;
        at += 12 + length;
    }
    EXPECT_EQ(types, "IHDRIDATIEND");
    // Width 3, height 2, 8 bits per channel and colour type 2, which is RGB without alpha. The
    // explicit length is needed because the string would otherwise end at its first zero byte.
    EXPECT_EQ(header, std::string("\0\0\0\3\0\0\0\2\x08\x02\0\0\0", 13));
    std::string raw(64, '\0');
    // On input this is the room available, and uncompress replaces it with the size it produced.
    // The picture needs 2 * (1 + 3 * 3) = 20 bytes, well within 64.
    uLongf rawSize = raw.size();
    ASSERT_EQ(uncompress((Bytef*)raw.data(), &rawSize, (const Bytef*)data.data(), data.size()),
              Z_OK);
    raw.resize(rawSize);
    // Each row is a filter byte of 0 followed by three RGB pixels. The blt pixel {1, 2, 3}
    // therefore appears as 3, 2, 1.
    EXPECT_EQ(raw, std::string("\0\xff\0\0\0\xff\0\0\0\xff"
                               "\0\3\2\1\0\0\0\xff\xff\xff",
                               20));
}
