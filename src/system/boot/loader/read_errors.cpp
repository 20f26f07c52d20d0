#include "loader/read_errors.h"

#include <stdio.h>
#include <string.h>

#include "loader/boot_state.h"
#include "loader/debug.h"

namespace
{

struct read_errors_state {
    uint32 errors;
    uint32 retries;
    bool failed;
    read_error last;
    char text[96];
};

BootState<read_errors_state> sReadErrors;

} // namespace

void read_errors_note_error()
{
    sReadErrors->errors++;
}

void read_errors_note_retry()
{
    sReadErrors->retries++;
}

void read_errors_note_failure(const char* device, uint64 block, status_t status)
{
    read_error& last = sReadErrors->last;
    strlcpy(last.device, device, sizeof(last.device));
    last.block = block;
    last.status = status;
    sReadErrors->failed = true;
    dprintf("%s: read error at block %llu: %s\n", last.device, (unsigned long long)block,
            boot::strerror(status));
}

uint32 read_errors_errors()
{
    return sReadErrors->errors;
}

uint32 read_errors_retries()
{
    return sReadErrors->retries;
}

const read_error* read_errors_last()
{
    return sReadErrors->failed ? &sReadErrors->last : nullptr;
}

const char* read_errors_text()
{
    const read_error* last = read_errors_last();
    if (last == nullptr)
        return nullptr;
    snprintf(sReadErrors->text, sizeof(sReadErrors->text), "Could not read %s at block %llu: %s",
             last->device, (unsigned long long)last->block, boot::strerror(last->status));
    return sReadErrors->text;
}
