// What every check works on: the memory view, the entry state, the
// expectations, and the kernel_args record as far as the kernel may read it.
#ifndef TEST_KERNEL_HAND_OFF_H
#define TEST_KERNEL_HAND_OFF_H

#include "checks/HandOffChecks.h"
#include "loader/kernel_args.h"
#include "loader/preloaded_image.h"

namespace test_kernel
{

// Longest list the checks follow; a longer one is taken to be a loop.
constexpr uint32 kMaxListLength = 1024;
constexpr uint64 kKernelBase = 0xFFFFFFFF80000000ULL;
constexpr uint64 kPageSize = 4096;

struct HandOff {
    const HandOffMemory& memory;
    const HandOffState& state;
    const HandOffExpectations& expected;
    // Zero beyond args_size. Only check_kernel_args runs without it
    // (argsRead clear); the others may rely on it. The range
    // counts are cut to their arrays' sizes; countsAsRead keeps them as the
    // loader wrote them (physical memory, physical allocated, virtual
    // allocated, kernel_args ranges).
    kernel_args args;
    bool argsRead;
    uint32 countsAsRead[4];

    template <typename Type>
    bool Read(uint64 address, Type* value) const
    {
        return memory.Read(address, value, sizeof(Type));
    }

    // Fills args, argsRead and countsAsRead from state.kernelArgs.
    void ReadArgs();
    // A NUL-terminated string of at most size - 1 characters.
    bool ReadString(uint64 address, char* buffer, size_t size) const;
    // The page mapping of a kernel address, read through the window.
    bool Translate(uint64 address, PageMapping* mapping) const;
};

// One check's outcome: the first failure, or a note of what it saw.
class Check
{
public:
    bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Note(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool Failed() const { return fFailed; }
    const char* Detail() const { return fDetail; }

private:
    char fDetail[192] = {};
    bool fFailed = false;
};

// The checks, in the order they run.
void check_kernel_args(const HandOff& handOff, Check& check);
void check_debug_log(const HandOff& handOff, Check& check);
void check_kernel_image(const HandOff& handOff, Check& check);
void check_modules(const HandOff& handOff, Check& check);
void check_physical_memory(const HandOff& handOff, Check& check);
void check_allocated_ranges(const HandOff& handOff, Check& check);
void check_handed_over_memory(const HandOff& handOff, Check& check);
void check_driver_settings(const HandOff& handOff, Check& check);
void check_boot_volume(const HandOff& handOff, Check& check);
void check_frame_buffer(const HandOff& handOff, Check& check);
void check_page_tables(const HandOff& handOff, Check& check);
void check_stacks(const HandOff& handOff, Check& check);
void check_processors(const HandOff& handOff, Check& check);

// Range helpers over the arrays of kernel_args.
bool ranges_cover(const address_range* ranges, uint32 count, uint64 start, uint64 size);
// Sorted, non-overlapping, page-aligned, non-empty, without wrapping.
bool ranges_well_formed(const char* what, const address_range* ranges, uint32 count, Check& check);

} // namespace test_kernel

#endif
