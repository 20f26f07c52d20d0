/*
 * Accepts the log only if it is present, no larger than kLogBufferSize and contains the loader's
 * greeting. It is read in pieces of at most 256 bytes, with the tail of one piece carried in front
 * of the next, so a greeting split between two reads is still found. The first match ends the
 * search.
 */
#include <string.h>

#include "checks/HandOff.h"

namespace test_kernel
{

// The loader's log as handed over: there, no larger than the loader's log
// buffer, and holding the loader's greeting.
constexpr uint32 kLogBufferSize = 16384;

void check_debug_log(const HandOff& handOff, Check& check)
{
    const kernel_args& args = handOff.args;
    uint64 log = args.debug_log.Get();
    if (log == 0 || args.debug_log_size == 0 || args.debug_log_size > kLogBufferSize) {
        check.Fail("log at %#llx of %u bytes", (unsigned long long)log, args.debug_log_size);
        return;
    }
    static const char kGreeting[] = "Welcome to the Orvia boot loader!";
    constexpr uint32 kLength = sizeof(kGreeting) - 1;
    // Read in pieces that overlap by the greeting's length.
    char window[256 + kLength];
    uint32 kept = 0;
    for (uint64 offset = 0; offset < args.debug_log_size;) {
        uint32 chunk =
            args.debug_log_size - offset < 256 ? (uint32)(args.debug_log_size - offset) : 256;
        if (!handOff.memory.Read(log + offset, window + kept, chunk)) {
            check.Fail("log byte %llu of %u cannot be read", (unsigned long long)offset,
                       args.debug_log_size);
            return;
        }
        uint32 filled = kept + chunk;
        for (uint32 i = 0; i + kLength <= filled; i++) {
            if (memcmp(window + i, kGreeting, kLength) == 0) {
                check.Note("%u bytes", args.debug_log_size);
                return;
            }
        }
        // Carry at most 32 bytes, one fewer than the greeting's 33, as a full match was already
        // looked for. A greeting at byte 250 is cut at 256; bytes 224 to 255 move to the front and
        // the next pass finds it at window index 26.
        kept = filled < kLength ? filled : kLength - 1;
        memmove(window, window + filled - kept, kept);
        offset += chunk;
    }
    check.Fail("the log's %u bytes do not hold the loader's greeting", args.debug_log_size);
}

} // namespace test_kernel
