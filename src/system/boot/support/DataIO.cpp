/*
 * Supplies the default behaviour of the stream interfaces and builds the exact transfers on top of
 * the partial ones. The exact methods repeat Read(), Write(), ReadAt() or WriteAt() through one
 * shared loop until everything has moved or a call stops making progress. For positioned streams,
 * the sequential calls are expressed as a positioned transfer followed by a seek.
 */
#include "support/DataIO.h"

VDataIO::~VDataIO() {}

ssize_t VDataIO::Read(void* buffer, size_t size)
{
    return STATUS_OPERATION_NOT_SUPPORTED;
}

ssize_t VDataIO::Write(const void* buffer, size_t size)
{
    return STATUS_OPERATION_NOT_SUPPORTED;
}

status_t VDataIO::Flush()
{
    return STATUS_OK;
}

// The four exact transfers share one loop; `transfer` moves the next piece.
template <typename Transfer>
static status_t transfer_exactly(size_t size, size_t* transferred, status_t partialStatus,
                                 Transfer transfer)
{
    // With size 10 and pieces of 4 and 6 bytes, `transfer` is called with (0, 10) and then (4, 6).
    // A size of 0 succeeds without any call.
    size_t done = 0;
    status_t status = STATUS_OK;
    while (done < size) {
        ssize_t result = transfer(done, size - done);
        if (result < 0) {
            status = (status_t)result;
            break;
        }
        // Zero means no progress, such as the end of the data; going on could loop forever.
        if (result == 0) {
            status = partialStatus;
            break;
        }
        done += (size_t)result;
    }
    // Stored on failure too, so the caller knows how much of the buffer is valid.
    if (transferred != nullptr)
        *transferred = done;
    return status;
}

status_t VDataIO::ReadExactly(void* buffer, size_t size, size_t* bytesRead)
{
    return transfer_exactly(size, bytesRead, STATUS_PARTIAL_READ, [&](size_t done, size_t left) {
        return Read((uint8*)buffer + done, left);
    });
}

status_t VDataIO::WriteExactly(const void* buffer, size_t size, size_t* bytesWritten)
{
    return transfer_exactly(
        size, bytesWritten, STATUS_PARTIAL_WRITE,
        [&](size_t done, size_t left) { return Write((const uint8*)buffer + done, left); });
}

ssize_t VPositionIO::Read(void* buffer, size_t size)
{
    ssize_t result = ReadAt(Position(), buffer, size);
    // The position moves only by what was really transferred; after an error or at the end it
    // stays.
    if (result > 0)
        Seek(result, SEEK_MODE_CURRENT);
    return result;
}

ssize_t VPositionIO::Write(const void* buffer, size_t size)
{
    ssize_t result = WriteAt(Position(), buffer, size);
    if (result > 0)
        Seek(result, SEEK_MODE_CURRENT);
    return result;
}

status_t VPositionIO::SetSize(off_t size)
{
    return STATUS_ERROR;
}

status_t VPositionIO::GetSize(off_t* size)
{
    if (size == nullptr)
        return STATUS_BAD_VALUE;
    // The size is found by seeking to the end, so the current position must be saved first and
    // restored afterwards.
    off_t remembered = Position();
    if (remembered < 0)
        return (status_t)remembered;
    off_t end = Seek(0, SEEK_MODE_END);
    if (end < 0)
        return (status_t)end;
    *size = end;
    off_t restored = Seek(remembered, SEEK_MODE_SET);
    // A seek that lands elsewhere without an error is still a failure, as the caller's position
    // would be lost.
    if (restored != remembered)
        return restored < 0 ? (status_t)restored : STATUS_ERROR;
    return STATUS_OK;
}

status_t VPositionIO::ReadAtExactly(off_t position, void* buffer, size_t size, size_t* bytesRead)
{
    return transfer_exactly(size, bytesRead, STATUS_PARTIAL_READ, [&](size_t done, size_t left) {
        return ReadAt(position + (off_t)done, (uint8*)buffer + done, left);
    });
}

status_t VPositionIO::WriteAtExactly(off_t position, const void* buffer, size_t size,
                                     size_t* bytesWritten)
{
    return transfer_exactly(
        size, bytesWritten, STATUS_PARTIAL_WRITE, [&](size_t done, size_t left) {
            return WriteAt(position + (off_t)done, (const uint8*)buffer + done, left);
        });
}
