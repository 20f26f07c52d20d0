// What went wrong reading the disks during this boot: how many reads the
// firmware failed, how many of them were tried again, and the last read that
// failed for good, with its place, for the log, the boot report and the boot
// menu.
#ifndef LOADER_READ_ERRORS_H
#define LOADER_READ_ERRORS_H

#include "support/Errors.h"
#include "support/SupportDefs.h"

struct read_error {
    char device[16];
    uint64 block;
    status_t status;
};

// A read that the firmware failed.
void read_errors_note_error();
// A failed read that is tried again.
void read_errors_note_retry();
// A read of `block` on `device` that failed for good; logs it.
void read_errors_note_failure(const char* device, uint64 block, status_t status);

uint32 read_errors_errors();
uint32 read_errors_retries();
// The last failure, or null when every read succeeded in the end.
const read_error* read_errors_last();
// The last failure as the boot menu shows it, or null.
const char* read_errors_text();

#endif
