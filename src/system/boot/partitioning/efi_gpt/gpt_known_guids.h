// Readable names of GUID partition types.
#ifndef PARTITIONING_EFI_GPT_GPT_KNOWN_GUIDS_H
#define PARTITIONING_EFI_GPT_GPT_KNOWN_GUIDS_H

#include "partitioning/efi_gpt/gpt_disk.h"

// The name of the type, or null for a type without one.
const char* get_partition_type(const guid& type);

#endif
