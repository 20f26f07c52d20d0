// A previous-session log ring buffer in test memory.
#ifndef TESTS_UNIT_PAGER_RING_H
#define TESTS_UNIT_PAGER_RING_H

#include <string>
#include <vector>

#include "loader/ring_buffer.h"

namespace test
{

// A ring buffer of `size` data bytes holding `text` from position `first` on.
class Ring
{
public:
    Ring(int32 size, int32 first, const std::string& text)
        : fMemory(sizeof(ring_buffer) + size, 0xee)
    {
        Header()->first = first;
        Header()->in = text.size();
        Header()->size = size;
        for (size_t i = 0; i < text.size(); i++)
            Header()->buffer[(first + i) % size] = text[i];
    }

    ring_buffer* Header() { return reinterpret_cast<ring_buffer*>(fMemory.data()); }

private:
    std::vector<uint8> fMemory;
};

} // namespace test

#endif
