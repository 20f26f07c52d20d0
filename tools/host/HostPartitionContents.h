// The tables the loader's scans read (the partitioning modules' content
// cookies). The loader keeps them for the rest of the boot; a host program,
// which boots many times in one process, lists them to free them.
#ifndef HOST_HOST_PARTITION_CONTENTS_H
#define HOST_HOST_PARTITION_CONTENTS_H

// Frees every table kept so far. Call it once no partition is left
// (mounting_reset_state has dropped them).
void release_partition_contents();

#endif
