// The record of package-state choices that survives between boots: the last
// state that booted to the end, the state on trial and its tries, a state to
// boot once and a state kept as the default. The store is a file of two
// 512-byte slots; a write goes to the slot that does not hold the valid
// record with the highest sequence, so that a write cut short leaves the
// previous record readable.
#ifndef LOADER_STATE_STORE_RECORD_H
#define LOADER_STATE_STORE_RECORD_H

#include <stddef.h>

#include "support/SupportDefs.h"

inline constexpr uint32 kStateStoreMagic = 0x5453564f; // "OVST" in the file
inline constexpr uint16 kStateStoreVersion = 1;
inline constexpr size_t kStateStoreSlotSize = 512;
inline constexpr size_t kStateStoreSize = 2 * kStateStoreSlotSize;
inline constexpr size_t kStateNameSize = 56;

// Which references of a record are set.
enum {
    STATE_STORE_GOOD = 0x1,
    STATE_STORE_TRIAL = 0x2,
    STATE_STORE_ONCE = 0x4,
    STATE_STORE_KEPT = 0x8,
};

// A package state: an old state by its directory name, the latest state by
// an empty name and the newest old state there was when the reference was
// taken, which tells that latest state from a later one.
struct StateReference {
    char name[kStateNameSize];
    char after[kStateNameSize];
};

static_assert(sizeof(StateReference) == 112);

// Little-endian, as the loader's machines are.
struct StateStoreRecord {
    uint32 magic;
    uint16 version;
    uint16 flags;
    uint32 sequence;
    // Trial boots of `trial` begun so far.
    uint32 tries_taken;
    StateReference good;
    StateReference trial;
    StateReference once;
    StateReference kept;
    uint8 reserved[44];
    // CRC-32 of the bytes before it.
    uint32 crc;
};

static_assert(sizeof(StateStoreRecord) == kStateStoreSlotSize);
static_assert(offsetof(StateStoreRecord, flags) == 6);
static_assert(offsetof(StateStoreRecord, sequence) == 8);
static_assert(offsetof(StateStoreRecord, tries_taken) == 12);
static_assert(offsetof(StateStoreRecord, good) == 16);
static_assert(offsetof(StateStoreRecord, trial) == 128);
static_assert(offsetof(StateStoreRecord, once) == 240);
static_assert(offsetof(StateStoreRecord, kept) == 352);
static_assert(offsetof(StateStoreRecord, reserved) == 464);
static_assert(offsetof(StateStoreRecord, crc) == 508);

// Whether one slot's bytes are a whole record of this version: magic,
// version, CRC, and names that end within their fields.
bool state_store_record_valid(const uint8* slot);

// The valid record with the highest sequence of the store's bytes, and its
// slot; -1 (and a cleared record) when neither slot holds one.
int32 state_store_read(const uint8* store, size_t size, StateStoreRecord& record);

// Prepares `record` as the successor of what slot `current` held (-1: none):
// the next sequence, magic, version and CRC. Returns the slot to write it to.
int32 state_store_seal(StateStoreRecord& record, int32 current);

#endif
