// memcpy, memmove and memset for x86-64, where unaligned loads and stores are
// allowed and cost little: small lengths are done with a few overlapping
// moves, long ones with 16-byte moves to an aligned destination, four a step.
// Fixed-size __builtin_memcpy compiles to single moves and makes no
// alignment assumption; nothing here calls memcpy or memset.
#include <stdint.h>
#include <string.h>

namespace
{

typedef uint8_t block_t __attribute__((vector_size(16)));
const size_t kBlock = sizeof(block_t);
const size_t kStep = 4 * kBlock;

template <typename T>
inline T load(const uint8_t* from)
{
    T value;
    __builtin_memcpy(&value, from, sizeof(T));
    return value;
}

template <typename T>
inline void store(uint8_t* to, T value)
{
    __builtin_memcpy(to, &value, sizeof(T));
}

// The first and the last sizeof(T) bytes, both read before either is written,
// cover any length from sizeof(T) to twice that; safe for any overlap.
template <typename T>
inline void copy_ends(uint8_t* to, const uint8_t* from, size_t length)
{
    const T head = load<T>(from);
    const T tail = load<T>(from + length - sizeof(T));
    store(to, head);
    store(to + length - sizeof(T), tail);
}

// Lengths up to four blocks: everything is read before anything is written,
// so any overlap is safe.
inline void copy_short(uint8_t* to, const uint8_t* from, size_t length)
{
    if (length > 2 * kBlock) {
        const block_t first = load<block_t>(from);
        const block_t second = load<block_t>(from + kBlock);
        const block_t third = load<block_t>(from + length - 2 * kBlock);
        const block_t last = load<block_t>(from + length - kBlock);
        store(to, first);
        store(to + kBlock, second);
        store(to + length - 2 * kBlock, third);
        store(to + length - kBlock, last);
    } else if (length >= kBlock) {
        copy_ends<block_t>(to, from, length);
    } else if (length >= 8) {
        copy_ends<uint64_t>(to, from, length);
    } else if (length >= 4) {
        copy_ends<uint32_t>(to, from, length);
    } else if (length >= 2) {
        copy_ends<uint16_t>(to, from, length);
    } else if (length == 1) {
        *to = *from;
    }
}

// Longer than four blocks, with the destination below the source or apart
// from it: each step reads its blocks before writing them, and writes only
// below what is still to be read. The unaligned first and last blocks are
// read first and written last.
void copy_forward(uint8_t* to, const uint8_t* from, size_t length)
{
    const block_t first = load<block_t>(from);
    const block_t last = load<block_t>(from + length - kBlock);
    // One offset for both sides, counted up to a precomputed bound: the least
    // bookkeeping a step.
    const size_t skip = kBlock - ((uintptr_t)to & (kBlock - 1));
    const size_t end = length - kBlock;
    const size_t stepsEnd = skip + (end - skip) / kStep * kStep;
    size_t at = skip;
    for (; at < stepsEnd; at += kStep) {
        const block_t a = load<block_t>(from + at);
        const block_t b = load<block_t>(from + at + kBlock);
        const block_t c = load<block_t>(from + at + 2 * kBlock);
        const block_t d = load<block_t>(from + at + 3 * kBlock);
        *(block_t*)(to + at) = a;
        *(block_t*)(to + at + kBlock) = b;
        *(block_t*)(to + at + 2 * kBlock) = c;
        *(block_t*)(to + at + 3 * kBlock) = d;
    }
    for (; at < end; at += kBlock)
        *(block_t*)(to + at) = load<block_t>(from + at);
    store(to + end, last);
    store(to, first);
}

// The mirror image, for a destination above an overlapping source: from the
// end down, every block written aligned; what is left at the start lies
// within the first block, which is written last.
void copy_backward(uint8_t* to, const uint8_t* from, size_t length)
{
    const block_t first = load<block_t>(from);
    const block_t last = load<block_t>(from + length - kBlock);
    const size_t keep = (uintptr_t)(to + length) & (kBlock - 1);
    size_t at = length - (keep == 0 ? kBlock : keep);
    const size_t stepsEnd = at % kStep;
    while (at > stepsEnd) {
        at -= kStep;
        const block_t d = load<block_t>(from + at + 3 * kBlock);
        const block_t c = load<block_t>(from + at + 2 * kBlock);
        const block_t b = load<block_t>(from + at + kBlock);
        const block_t a = load<block_t>(from + at);
        *(block_t*)(to + at + 3 * kBlock) = d;
        *(block_t*)(to + at + 2 * kBlock) = c;
        *(block_t*)(to + at + kBlock) = b;
        *(block_t*)(to + at) = a;
    }
    while (at > kBlock) {
        at -= kBlock;
        *(block_t*)(to + at) = load<block_t>(from + at);
    }
    store(to + length - kBlock, last);
    store(to, first);
}

} // namespace

extern "C" {

void* memcpy(void* destination, const void* source, size_t length)
{
    if (length <= kStep)
        copy_short((uint8_t*)destination, (const uint8_t*)source, length);
    else
        copy_forward((uint8_t*)destination, (const uint8_t*)source, length);
    return destination;
}

void* memmove(void* destination, const void* source, size_t length)
{
    uint8_t* to = (uint8_t*)destination;
    const uint8_t* from = (const uint8_t*)source;
    if (length <= kStep)
        copy_short(to, from, length);
    else if ((uintptr_t)to - (uintptr_t)from >= length)
        copy_forward(to, from, length);
    else
        copy_backward(to, from, length);
    return destination;
}

void* memset(void* destination, int value, size_t length)
{
    uint8_t* to = (uint8_t*)destination;
    const uint8_t byte = (uint8_t)value;
    const uint64_t word = byte * 0x0101010101010101ULL;
    if (length < 8) {
        if (length >= 4) {
            store(to, (uint32_t)word);
            store(to + length - 4, (uint32_t)word);
        } else {
            for (size_t i = 0; i < length; i++)
                to[i] = byte;
        }
        return destination;
    }
    if (length <= 2 * kBlock) {
        if (length >= kBlock) {
            const block_t block = (block_t){} + byte;
            store(to, block);
            store(to + length - kBlock, block);
        } else {
            store(to, word);
            store(to + length - 8, word);
        }
        return destination;
    }
    const block_t block = (block_t){} + byte;
    uint8_t* const end = to + length - kBlock;
    store(to, block);
    store(end, block);
    to += kBlock - ((uintptr_t)to & (kBlock - 1));
    for (; to + kStep <= end; to += kStep) {
        *(block_t*)to = block;
        *(block_t*)(to + kBlock) = block;
        *(block_t*)(to + 2 * kBlock) = block;
        *(block_t*)(to + 3 * kBlock) = block;
    }
    for (; to < end; to += kBlock)
        *(block_t*)to = block;
    return destination;
}

} // extern "C"
