/* The frame buffer and the boot splash: in graphics mode the fields describe
 * a screen that is not memory, cleared but for the logo the loader drew; in
 * text mode they are all zero. */
#include "checks.h"
#include "paging.h"
#include "report.h"

/* Checks the screen fields in the kernel arguments and then reads the pixels behind them. With
   graphics on, the geometry is tested first, and only a consistent one lets the pixel reads go
   ahead, since every address read there is computed from it. The logo position is worked out again
   here from the screen size, so the constants below have to match the layout the loader draws. In
   both modes the video table fields must be zero. */
#define SPLASH_ICONS_SIZE 73920
#define LOGO_WIDTH 372
#define LOGO_HEIGHT 96
#define SPLASH_HEIGHT 136

/* Stops at the first byte that is not zero; a size of 0 counts as dark. */
static int lit(const uint8_t* bytes, uint64_t size)
{
    for (uint64_t i = 0; i < size; i++) {
        if (bytes[i] != 0)
            return 1;
    }
    return 0;
}

/* Relies on the caller having found start, width and height nonzero and the row and total sizes
   large enough. */
static void check_screen(const struct kernel_args* args)
{
    /* Held in 64 bits so that the products of rows, bytes and lines below cannot wrap at 32 bits. */
    uint64_t width = args->frame_buffer_width, height = args->frame_buffer_height;
    uint64_t pixel = args->frame_buffer_depth / 8, row = args->frame_buffer_bytes_per_row;
    uint64_t start = args->frame_buffer_start, physical = 0;
    uint64_t end = start + args->frame_buffer_size;
    /* The second bound keeps the loop inside the array even when the reported count is too large. */
    for (uint32_t i = 0; i < args->physical_memory_count && i < MAX_PHYSICAL_MEMORY_RANGE; i++) {
        const struct address_range* memory = &args->physical_memory[i];
        /* Both ranges exclude their end, so a frame buffer that begins exactly where memory ends
           passes. */
        expect(end <= memory->start || start >= memory->start + memory->size,
               "the frame buffer at %x overlaps usable memory at %x", start, memory->start);
    }
    /* Only the rows on screen have to be mapped, not the whole frame_buffer_size. Without the
       return, the reads below could fault on an unmapped address. */
    if (!expect(mapped(start, row * height) && translate(start, &physical) && physical == start,
                "the frame buffer at %x is not in the identity map", start))
        return;
    const uint8_t* screen = (const uint8_t*)start;
    uint64_t logoWidth = width < LOGO_WIDTH ? width : LOGO_WIDTH;
    /* Centres the logo: a width of 1024 gives (1024 - 372) / 2 = 326. A screen narrower than the
       logo gives 0. */
    uint64_t x = (width - logoWidth) * 50 / 100;
    /* The whole splash of 136 lines is centred, not the logo alone: a height of 768 gives y = 316.
       The height test keeps the unsigned subtraction from wrapping on a lower screen. */
    uint64_t y = height >= SPLASH_HEIGHT ? (height - SPLASH_HEIGHT) * 50 / 100 : 0;
    uint64_t logoHeight = height >= SPLASH_HEIGHT || height >= LOGO_HEIGHT ? LOGO_HEIGHT : height;
    /* With y at 0 the logo itself may reach the top row, so darkness can be asked for only when
       there are lines above it. */
    if (y > 0)
        expect(!lit(screen, width * pixel), "the top row is not cleared");
    int logo = 0;
    /* One lit byte in the logo's rectangle is enough, and the search ends at the first line that
       has one. Lines are row bytes apart, which may be more than width * pixel. */
    for (uint64_t line = y; line < y + logoHeight && !logo; line++)
        logo = lit(screen + line * row + x * pixel, logoWidth * pixel);
    expect(logo, "nothing drawn where the logo goes, %ux%u at %u,%u", logoWidth, logoHeight, x, y);
}

void check_frame_buffer(const struct kernel_args* args)
{
    check_begin("frame buffer");
    expect(args->frame_buffer_enabled <= 1, "frame_buffer_enabled %u",
           (uint64_t)args->frame_buffer_enabled);
    if (args->frame_buffer_enabled) {
        uint64_t depth = args->frame_buffer_depth;
        expect(depth == 24 || depth == 32, "depth %u", depth);
        int sized = expect(args->frame_buffer_start != 0 && args->frame_buffer_width != 0 &&
                               args->frame_buffer_height != 0,
                           "start %x, %ux%u", args->frame_buffer_start,
                           (uint64_t)args->frame_buffer_width, (uint64_t)args->frame_buffer_height);
        /* The &= evaluates each check even after a failure, so every wrong field is reported. For
           1024 pixels of 32 bits, a row needs at least 4096 bytes. */
        sized &=
            expect(args->frame_buffer_bytes_per_row >= args->frame_buffer_width * depth / 8,
                   "%u bytes per row for %u pixels", (uint64_t)args->frame_buffer_bytes_per_row,
                   (uint64_t)args->frame_buffer_width);
        sized &= expect(args->frame_buffer_size >=
                            (uint64_t)args->frame_buffer_bytes_per_row * args->frame_buffer_height,
                        "size %x", args->frame_buffer_size);
        if (sized)
            check_screen(args);
        expect(in_kernel_args_memory(args, args->boot_splash, SPLASH_ICONS_SIZE),
               "boot_splash %x is not %u bytes of kernel_args memory", args->boot_splash,
               (uint64_t)SPLASH_ICONS_SIZE);
    } else {
        /* The platform clears the frame-buffer fields and draws no splash. */
        expect(args->frame_buffer_start == 0 && args->frame_buffer_size == 0 &&
                   args->frame_buffer_bytes_per_row == 0 && args->frame_buffer_width == 0 &&
                   args->frame_buffer_height == 0 && args->frame_buffer_depth == 0,
               "frame-buffer fields set without graphics");
        expect(args->boot_splash == 0, "boot_splash %x without graphics", args->boot_splash);
    }
    expect(args->video_table == 0 && args->video_table_count == 0 && args->video_info == 0,
           "video_table %x, count %u, video_info %x", args->video_table,
           (uint64_t)args->video_table_count, args->video_info);
    if (args->frame_buffer_enabled) {
        check_end("%ux%u, %u bits at %x, the logo drawn, the splash icons handed over",
                  (uint64_t)args->frame_buffer_width, (uint64_t)args->frame_buffer_height,
                  (uint64_t)args->frame_buffer_depth, args->frame_buffer_start);
    } else {
        check_end("text mode, no splash");
    }
}
