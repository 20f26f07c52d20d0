// Conversions between FAT's name forms and the loader's UTF-8 names.
#ifndef FILE_SYSTEMS_FAT_NAMES_H
#define FILE_SYSTEMS_FAT_NAMES_H

#include "fat.h"
#include "support/Errors.h"

namespace FATFS
{

// Converts a long name to UTF-8 (surrogate pairs become four-byte forms).
// Fails when an unpaired surrogate is met or when the result with its
// terminator does not fit into the buffer.
bool long_name_to_utf8(const uint16* units, uint32 count, char* buffer, size_t bufferSize);

// The listing form of an entry's 8.3 name: "BASE.EXT", blanks dropped, each
// part in lower case when the entry's case flags say so.
// The buffer holds at least 13 bytes.
void short_name_to_string(const dir_entry& entry, char* buffer);

// Fills the blank-padded name and extension of a new entry from a plain 8.3
// name; STATUS_UNSUPPORTED for anything else.
status_t string_to_short_name(const char* name, dir_entry& entry);

} // namespace FATFS

#endif
