// The store of package-state choices on the boot disk: a file of two
// record slots on the FAT volume that holds the loader, written in place.
#ifndef LOADER_STATE_STORE_H
#define LOADER_STATE_STORE_H

#include "loader/StateStoreRecord.h"
#include "loader/vfs.h"

// Relative to the FAT volume's root.
inline constexpr char kStateStorePath[] = "EFI/BOOT/STATES.BIN";

// Opens the store on the FAT volume of the boot volume's disk that holds an
// "EFI/BOOT" directory, mounting it when it is not yet; with `create` a
// store of empty slots is made there when there is none. A descriptor, or
// an error.
int state_store_open(Directory* bootRoot, bool create);

// The valid record with the highest sequence; `slot` -1 when there is none.
status_t state_store_load(int fd, StateStoreRecord& record, int32& slot);

// Seals `record` as the successor of the one in `slot` and writes it over
// the other slot; `slot` then names the slot written.
status_t state_store_save(int fd, StateStoreRecord& record, int32& slot);

#endif
