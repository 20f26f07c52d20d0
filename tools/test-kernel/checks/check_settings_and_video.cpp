// The settings texts and the frame buffer description.
#include "checks/HandOff.h"

namespace test_kernel
{

void check_driver_settings(const HandOff& handOff, Check& check)
{
    if (!handOff.argsRead) {
        check.Fail("no kernel_args");
        return;
    }
    uint32 count = 0;
    // Walks the list through the kernel's page tables, one copied entry at a time. An empty list
    // passes with a count of 0.
    for (uint64 address = handOff.args.driver_settings_list.Get(); address != 0; count++) {
        // Ends a list that loops back on itself. A list of exactly kMaxListLength entries still
        // passes, as the test runs only when another entry follows.
        if (count == kMaxListLength) {
            check.Fail("more than %u entries", kMaxListLength);
            return;
        }
        driver_settings_entry entry;
        if (!handOff.Read(address, &entry)) {
            check.Fail("entry %u at %#llx cannot be read", count, (unsigned long long)address);
            return;
        }
        uint32 length = 0;
        while (length < sizeof(entry.name) && entry.name[length] != '\0')
            length++;
        // Reaching the size of the array means that no terminator was found. The messages below
        // print the name as a string, so this must come before them.
        if (length == 0 || length == sizeof(entry.name)) {
            check.Fail("entry %u: name empty or not terminated", count);
            return;
        }
        // Starts as something other than the terminator. The byte read is the one just after the
        // text, at buffer + size, so size does not include the terminator.
        char last = 1;
        if (entry.buffer.Get() == 0 || !handOff.Read(entry.buffer.Get() + entry.size, &last) ||
            last != '\0') {
            check.Fail("%s: text %#llx of %u bytes unreadable or not terminated", entry.name,
                       (unsigned long long)entry.buffer.Get(), entry.size);
            return;
        }
        address = entry.next.Get();
    }
    check.Note("%u entries", count);
}

void check_frame_buffer(const HandOff& handOff, Check& check)
{
    if (!handOff.argsRead) {
        check.Fail("no kernel_args");
        return;
    }
    const kernel_args& args = handOff.args;
    if (args.frame_buffer_enabled == 0) {
        check.Note("text mode");
        return;
    }
    uint32 depth = args.frame_buffer_depth;
    if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) {
        check.Fail("depth %u", depth);
        return;
    }
    // The least a row can take, with the depth rounded up to whole bytes: depth 15 takes 2 bytes,
    // so 1024 pixels need 2048. The cast keeps the product from overflowing 32 bits.
    uint64 row = (uint64)args.frame_buffer_width * ((depth + 7) / 8);
    // Rows may be longer than the pixels need and the buffer larger than its rows, so both are
    // lower bounds.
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
