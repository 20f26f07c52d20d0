// The previous session's log: a ring-buffer header the loader did not write,
// read through the pager's text source and split into screen lines.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "loader/pager.h"
#include "loader/ring_buffer.h"

// Input: first (4 bytes), in (4 bytes), screen width (1 byte), then the data
// area, whose size the header states truthfully: what the loader cannot check
// is only where the stored text lies.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    size_t dataSize = size - 9;
    ring_buffer* ring = (ring_buffer*)malloc(sizeof(ring_buffer) + dataSize);
    if (ring == nullptr)
        return 0;
    memcpy(&ring->first, data, 4);
    memcpy(&ring->in, data + 4, 4);
    ring->size = (int32)dataSize;
    int32 width = data[8];
    memcpy(ring->buffer, data + 9, dataSize);

    boot::iovec vecs[2];
    int32 count = ring_buffer_get_vecs(ring, vecs);
    size_t total = 0;
    for (int32 i = 0; i < count; i++)
        total += vecs[i].iov_len;
    if (total != ring_buffer_readable(ring))
        abort();

    PreviousSyslogTextSource source(ring);
    char line[256];
    uint64 offset = 0;
    while (size_t length = next_line(source, offset, width, line)) {
        if (strlen(line) > (size_t)width)
            abort();
        offset += length;
    }
    if (width > 0 && offset != source.BytesAvailable())
        abort();

    uint8* copy = (uint8*)malloc(total + 1);
    if (copy != nullptr && read_from_buffer(ring, copy, total, false) != (ssize_t)total)
        abort();
    free(copy);
    free(ring);
    return 0;
}
