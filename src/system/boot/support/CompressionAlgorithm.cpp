/*
 * Gives compression formats a base whose operations answer "not supported" until overridden, and
 * the buffering loops for streaming. The stream classes share one buffer that Init must allocate
 * before data can flow. On reading, it holds raw input that ProcessData turns into the caller's
 * output; on writing, it holds processed output waiting for the target stream. When the input ends
 * or Flush is called, FlushPendingData brings out what the algorithm still holds back.
 */
#include "support/CompressionAlgorithm.h"

#include <stdlib.h>
#include <string.h>

VCompressionAlgorithm::~VCompressionAlgorithm() {}

// The stream reference is left untouched, so a caller must check the status before using it. The
// same holds for the three factories below.
status_t VCompressionAlgorithm::CreateCompressingInputStream(VDataIO*,
                                                             const VCompressionParameters*,
                                                             VDataIO*&)
{
    return STATUS_OPERATION_NOT_SUPPORTED;
}

status_t VCompressionAlgorithm::CreateCompressingOutputStream(VDataIO*,
                                                              const VCompressionParameters*,
                                                              VDataIO*&)
{
    return STATUS_OPERATION_NOT_SUPPORTED;
}

status_t VCompressionAlgorithm::CreateDecompressingInputStream(VDataIO*,
                                                               const VDecompressionParameters*,
                                                               VDataIO*&)
{
    return STATUS_OPERATION_NOT_SUPPORTED;
}

status_t VCompressionAlgorithm::CreateDecompressingOutputStream(VDataIO*,
                                                                const VDecompressionParameters*,
                                                                VDataIO*&)
{
    return STATUS_OPERATION_NOT_SUPPORTED;
}

status_t VCompressionAlgorithm::CompressBuffer(const void*, size_t, void*, size_t, size_t&,
                                               const VCompressionParameters*)
{
    return STATUS_OPERATION_NOT_SUPPORTED;
}

status_t VCompressionAlgorithm::DecompressBuffer(const void*, size_t, void*, size_t, size_t&,
                                                 const VDecompressionParameters*)
{
    return STATUS_OPERATION_NOT_SUPPORTED;
}

// A capacity of zero marks a stream without a buffer, a state that Write and Flush test for.
VCompressionAlgorithm::VAbstractStream::VAbstractStream()
    : fBuffer(nullptr), fBufferCapacity(0), fBufferOffset(0), fBufferSize(0)
{
}

VCompressionAlgorithm::VAbstractStream::~VAbstractStream()
{
    free(fBuffer);
}

status_t VCompressionAlgorithm::VAbstractStream::Init(size_t bufferSize)
{
    fBuffer = (uint8*)malloc(bufferSize);
    if (fBuffer == nullptr)
        return STATUS_NO_MEMORY;
    // Set after the allocation succeeded, so a failed Init leaves the capacity as it was.
    fBufferCapacity = bufferSize;
    return STATUS_OK;
}

VCompressionAlgorithm::VAbstractInputStream::VAbstractInputStream(VDataIO* input)
    : fInput(input), fEndOfInput(false), fNoMorePendingData(false)
{
}

ssize_t VCompressionAlgorithm::VAbstractInputStream::Read(void* buffer, size_t size)
{
    // Answered before anything is read or processed, so an empty request can't change the stream's
    // state.
    if (size == 0)
        return 0;
    uint8* output = (uint8*)buffer;
    size_t remaining = size;
    while (remaining > 0) {
        if (fBufferSize > 0) {
            size_t consumed = 0;
            size_t produced = 0;
            // Leftover input is used up before more is read. A call may take input without giving
            // output, or give output without taking input; either counts as progress.
            status_t status = ProcessData(fBuffer + fBufferOffset, fBufferSize, output, remaining,
                                          consumed, produced);
            if (status != STATUS_OK)
                return status;
            // A decompressor that makes no progress on data it was given
            // would otherwise be asked forever.
            if (consumed == 0 && produced == 0)
                return STATUS_BAD_DATA;
            output += produced;
            // The unread part moves along inside the buffer without copying: 30 of 100 bytes
            // consumed leaves offset 30 and size 70.
            fBufferOffset += consumed;
            fBufferSize -= consumed;
            remaining -= produced;
            continue;
        }
        if (!fEndOfInput) {
            // Reached when the buffer is empty, so reading can start at its front again, and
            // adding to fBufferSize below amounts to setting it.
            fBufferOffset = 0;
            ssize_t read = fInput->Read(fBuffer, fBufferCapacity);
            if (read < 0)
                return read;
            // End of input does not end the read: the next pass goes on to the flush, as the
            // algorithm may still hold output.
            if (read == 0)
                fEndOfInput = true;
            else
                fBufferSize += (size_t)read;
            continue;
        }
        // The algorithm has run dry, so this returns what this call gathered, which is 0 for a
        // call made after the end.
        if (fNoMorePendingData)
            return (ssize_t)(size - remaining);
        size_t produced = 0;
        status_t status = FlushPendingData(output, remaining, produced);
        if (status != STATUS_OK)
            return status;
        // Output that falls short of the room means nothing is left. An exactly filled buffer
        // proves nothing, so the next Read flushes again.
        if (produced < remaining)
            fNoMorePendingData = true;
        // remaining was not lowered by the flush, so produced is added: size 100, remaining 40 and
        // produced 25 give 85.
        return (ssize_t)(size - remaining + produced);
    }
    return (ssize_t)size;
}

VCompressionAlgorithm::VAbstractOutputStream::VAbstractOutputStream(VDataIO* output)
    : fOutput(output)
{
}

// Input counts as written once the algorithm has taken it. Its output may still wait in fBuffer,
// so the caller must Flush at the end to get it to the target.
ssize_t VCompressionAlgorithm::VAbstractOutputStream::Write(const void* buffer, size_t size)
{
    if (size == 0)
        return 0;
    const uint8* input = (const uint8*)buffer;
    size_t remaining = size;
    while (true) {
        while (fBufferSize < fBufferCapacity) {
            size_t consumed = 0;
            size_t produced = 0;
            status_t status = ProcessData(input, remaining, fBuffer + fBufferSize,
                                          fBufferCapacity - fBufferSize, consumed, produced);
            if (status != STATUS_OK)
                return status;
            input += consumed;
            remaining -= consumed;
            fBufferSize += produced;
            if (remaining == 0)
                return (ssize_t)size;
            // A decompressor that neither takes nor gives anything wants the
            // buffer emptied before it goes on.
            if (consumed == 0 && produced == 0)
                break;
        }
        // Without a buffer the inner loop never runs, and the outer one could make no progress.
        if (fBufferCapacity == 0)
            return STATUS_ERROR;
        // Reached with a full buffer or a stalled algorithm. If it stalled with nothing buffered,
        // this is a write of zero bytes, and a result of 0 ends the loop below.
        ssize_t written = fOutput->Write(fBuffer, fBufferSize);
        if (written < 0)
            return written;
        // The target accepts nothing more, so the caller learns how much input was taken;
        // processed output stays in the buffer.
        if (written == 0)
            return (ssize_t)(size - remaining);
        // After a partial write the rest moves to the front, keeping its order and making room
        // behind it: 1000 of 4096 written leaves 3096. The ranges can overlap, hence memmove.
        memmove(fBuffer, fBuffer + written, fBufferSize - (size_t)written);
        fBufferSize -= (size_t)written;
    }
}

status_t VCompressionAlgorithm::VAbstractOutputStream::Flush()
{
    while (true) {
        // Stays false when the buffer is already full: no flush is tried then, and the buffer must
        // be written out before the algorithm is asked again.
        bool exhausted = false;
        if (fBufferSize < fBufferCapacity) {
            size_t room = fBufferCapacity - fBufferSize;
            size_t produced = 0;
            status_t status = FlushPendingData(fBuffer + fBufferSize, room, produced);
            if (status != STATUS_OK)
                return status;
            // As in Read, only a result below the offered room shows that the algorithm has
            // finished.
            exhausted = produced < room;
            fBufferSize += produced;
        }
        if (fBufferSize == 0)
            break;
        status_t status = fOutput->WriteExactly(fBuffer, fBufferSize);
        if (status != STATUS_OK)
            return status;
        fBufferSize = 0;
        // A round that filled the buffer completely goes back for more, now with all of it free.
        if (fBufferCapacity == 0 || exhausted)
            break;
    }
    // Passed on last, so that the target flushes after it has received all the processed data.
    return fOutput->Flush();
}
