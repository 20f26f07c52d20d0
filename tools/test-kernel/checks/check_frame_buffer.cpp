// The frame buffer, when the loader switched to graphics: a mode a kernel can
// draw in, and memory enough for it.
#include "checks/HandOff.h"

namespace test_kernel
{

void check_frame_buffer(const HandOff& handOff, Check& check)
{
    const kernel_args& args = handOff.args;
    // Text mode passes at once; the other frame buffer fields are not looked at.
    if (args.frame_buffer_enabled == 0) {
        check.Note("text mode");
        return;
    }
    uint32 depth = args.frame_buffer_depth;
    if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) {
        check.Fail("depth %u", depth);
        return;
    }
    // Bytes the visible pixels of a row need, with the depth rounded up to whole bytes: depth 15
    // gives (15 + 7) / 8 = 2, so 1024 pixels need 2048. A longer bytes_per_row is accepted as
    // padding. The products are widened to 64 bits before multiplying, so large dimensions cannot
    // wrap to a small size and pass.
    uint64 row = (uint64)args.frame_buffer_width * ((depth + 7) / 8);
    if (args.frame_buffer_start == 0 || args.frame_buffer_width == 0 ||
        args.frame_buffer_height == 0 || args.frame_buffer_bytes_per_row < row ||
        args.frame_buffer_size <
            (uint64)args.frame_buffer_bytes_per_row * args.frame_buffer_height) {
        check.Fail("%ux%u, %u bytes per row, %#llx+%#llx", args.frame_buffer_width,
                   args.frame_buffer_height, args.frame_buffer_bytes_per_row,
                   (unsigned long long)args.frame_buffer_start,
                   (unsigned long long)args.frame_buffer_size);
        return;
    }
    check.Note("%ux%ux%u at %#llx", args.frame_buffer_width, args.frame_buffer_height, depth,
               (unsigned long long)args.frame_buffer_start);
}

} // namespace test_kernel
