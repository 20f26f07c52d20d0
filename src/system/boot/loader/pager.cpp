/*
 * Shows a text page by page, with a status bar in the bottom row. The text is never split up in
 * advance: next_line cuts one screen line out of the source on demand, and counting, finding the
 * top line and drawing all go through it with the same width, so they agree on where lines begin.
 * The viewer counts the lines once, then alternates between drawing a page and waiting for a key
 * that moves it.
 */
#include "loader/pager.h"

#include <string.h>

#include "loader/console.h"
#include "loader/debug.h"
#include "loader/ring_buffer.h"

// Includes the closing zero, so a screen line holds at most 255 characters even on a wider
// console.
static const size_t kLineBufferSize = 256;

size_t DebugLogTextSource::Read(uint64 offset, void* buffer, size_t size) const
{
    // Has to come before the subtraction, which is unsigned and would wrap for an offset past the
    // end.
    if (offset >= fLength)
        return 0;
    size_t available = fLength - offset;
    if (size > available)
        size = available;
    memcpy(buffer, fBuffer + offset, size);
    return size;
}

PreviousSyslogTextSource::PreviousSyslogTextSource(const ring_buffer* buffer) : fBuffer(buffer)
{
    if (!ring_buffer_is_consistent(buffer)) {
        dprintf("pager: previous syslog has an inconsistent header (first %d, in %d, size %d)\n",
                (int)buffer->first, (int)buffer->in, (int)buffer->size);
    }
}

uint64 PreviousSyslogTextSource::BytesAvailable() const
{
    return ring_buffer_readable(fBuffer);
}

size_t PreviousSyslogTextSource::Read(uint64 offset, void* buffer, size_t size) const
{
    if (offset >= ring_buffer_readable(fBuffer))
        return 0;
    return ring_buffer_peek(fBuffer, (size_t)offset, buffer, size);
}

static bool is_printable(char c)
{
    return (unsigned char)c >= 0x20 && (unsigned char)c < 0x7f;
}

// The count returned can exceed the text in the buffer by the newline. At width 80, a line of 80
// characters returns 81, so no blank row follows it; one of 100 returns 80, then 21. An empty line
// returns 1, which keeps it distinct from the end.
size_t next_line(const PagerTextSource& source, uint64 offset, int32 width, char* buffer)
{
    size_t bytesRead = source.Read(offset, buffer, kLineBufferSize - 1);
    if (bytesRead == 0)
        return 0;

    buffer[bytesRead] = '\0';
    // Zero bytes become spaces here; the later pass would show them as dots.
    for (size_t i = 0; i < bytesRead; i++) {
        if (buffer[i] == '\0')
            buffer[i] = ' ';
    }

    size_t length = bytesRead;
    bool newline = false;
    if (char* end = (char*)memchr(buffer, '\n', bytesRead)) {
        length = end - buffer;
        newline = true;
    }
    size_t maxLength = width > 0 ? (size_t)width : 0;
    if (length > maxLength) {
        length = maxLength;
        newline = false;
    }
    buffer[length] = '\0';

    // Tabs and other control characters become one dot each, so a byte always fills one column.
    for (size_t i = 0; i < length; i++) {
        if (!is_printable(buffer[i]))
            buffer[i] = '.';
    }
    return length + (newline ? 1 : 0);
}

// Offset of screen line `line`; walking from the start keeps the pager free
// of any copy of the text.
static uint64 offset_of_line(const PagerTextSource& source, int32 line, int32 width, char* buffer)
{
    uint64 offset = 0;
    for (int32 i = 0; i < line; i++) {
        size_t length = next_line(source, offset, width, buffer);
        if (length == 0)
            break;
        offset += length;
    }
    return offset;
}

static void draw_page(const PagerTextSource& source, int32 topLine, int32 lineCount, int32 width,
                      int32 height, char* buffer)
{
    uint64 offset = offset_of_line(source, topLine, width, buffer);
    console_clear_screen();
    for (int32 row = 0; row < height - 1; row++) {
        size_t length = next_line(source, offset, width, buffer);
        if (length == 0)
            break;
        offset += length;
        console_set_cursor(0, row);
        boot::printf("%s", buffer);
    }

    int32 lastShown = topLine + height - 2;
    if (lastShown > lineCount - 1)
        lastShown = lineCount - 1;
    // An empty text is shown as complete.
    int32 percent = lineCount > 0 ? (int32)((int64)(lastShown + 1) * 100 / lineCount) : 100;
    if (lastShown < 0)
        lastShown = 0;

    console_set_cursor(0, height - 1);
    console_set_color(BLACK, LIGHT_GRAY);
    boot::printf("%d - %d  %d%%", (int)topLine, (int)lastShown, (int)percent);
    console_set_color(WHITE, BLACK);
}

// The top line a movement key asks for, before clamping.
static int32 top_line_for_key(int key, int32 topLine, int32 lineCount, int32 pageLines)
{
    switch (key) {
    case '\r':
    case 'j':
    case 'J':
    case CONSOLE_KEY_DOWN:
        return topLine + 1;
    case 'k':
    case 'K':
    case CONSOLE_KEY_UP:
        return topLine - 1;
    case CONSOLE_KEY_PAGE_DOWN:
        return topLine + pageLines;
    case CONSOLE_KEY_PAGE_UP:
        return topLine - pageLines;
    case CONSOLE_KEY_HOME:
        return 0;
    case CONSOLE_KEY_END:
        // One page too far on purpose; the caller's clamp brings it back to the last full page.
        return lineCount;
    default:
        return topLine;
    }
}

void pager(const PagerTextSource& source)
{
    char buffer[kLineBufferSize];

    console_set_cursor(0, 0);
    int32 width = console_width();
    int32 height = console_height();
    console_set_color(WHITE, BLACK);

    int32 lineCount = 0;
    uint64 offset = 0;
    while (size_t length = next_line(source, offset, width, buffer)) {
        offset += length;
        lineCount++;
    }

    int32 pageLines = height - 1;
    int32 topLine = 0;
    while (true) {
        draw_page(source, topLine, lineCount, width, height, buffer);

        int32 newTop;
        // Keys that leave the top line where it is cause no redraw.
        do {
            int key = console_wait_for_key();
            if (key == CONSOLE_KEY_ESCAPE || key == 'q' || key == 'Q')
                return;
            newTop = top_line_for_key(key, topLine, lineCount, pageLines);
            // The lower bound must be applied last: 10 lines on a page of 24 give -14 here, which
            // then becomes 0.
            if (newTop > lineCount - pageLines)
                newTop = lineCount - pageLines;
            if (newTop < 0)
                newTop = 0;
        } while (newTop == topLine);
        topLine = newTop;
    }
}
