// A full-screen text viewer for the logs, reading through a text source.
#ifndef LOADER_PAGER_H
#define LOADER_PAGER_H

#include "support/SupportDefs.h"

struct ring_buffer;

class PagerTextSource
{
public:
    virtual ~PagerTextSource() {}

    virtual uint64 BytesAvailable() const = 0;
    // Copies up to `size` bytes starting at `offset`; 0 at or beyond the end.
    virtual size_t Read(uint64 offset, void* buffer, size_t size) const = 0;
};

// The log this loader has written so far.
class DebugLogTextSource : public PagerTextSource
{
public:
    DebugLogTextSource(const char* buffer, size_t length) : fBuffer(buffer), fLength(length) {}

    uint64 BytesAvailable() const override { return fLength; }
    size_t Read(uint64 offset, void* buffer, size_t size) const override;

private:
    const char* fBuffer;
    size_t fLength;
};

// The previous session's log, left in memory as a ring buffer.
class PreviousSyslogTextSource : public PagerTextSource
{
public:
    explicit PreviousSyslogTextSource(const ring_buffer* buffer);

    uint64 BytesAvailable() const override;
    size_t Read(uint64 offset, void* buffer, size_t size) const override;

private:
    const ring_buffer* fBuffer;
};

// One screen line starting at `offset`, at most `width` characters, into a
// 256-byte buffer; returns the number of source bytes it takes (0 at the end).
size_t next_line(const PagerTextSource& source, uint64 offset, int32 width, char* buffer);

void pager(const PagerTextSource& source);

#endif
