#include "loader/StateStoreRecord.h"

#include <string.h>

#include "partitioning/crc32.h"

static bool name_ends(const char* name)
{
    return memchr(name, '\0', kStateNameSize) != nullptr;
}

bool state_store_record_valid(const uint8* slot)
{
    StateStoreRecord record;
    memcpy(&record, slot, sizeof(record));
    if (record.magic != kStateStoreMagic || record.version != kStateStoreVersion)
        return false;
    if (crc32(slot, offsetof(StateStoreRecord, crc)) != record.crc)
        return false;
    const StateReference* references[] = {&record.good, &record.trial, &record.once, &record.kept};
    for (const StateReference* reference : references) {
        if (!name_ends(reference->name) || !name_ends(reference->after))
            return false;
    }
    return true;
}

int32 state_store_read(const uint8* store, size_t size, StateStoreRecord& record)
{
    memset(&record, 0, sizeof(record));
    int32 found = -1;
    uint32 sequence = 0;
    for (int32 slot = 0; slot < 2; slot++) {
        const uint8* bytes = store + slot * kStateStoreSlotSize;
        if ((size_t)(slot + 1) * kStateStoreSlotSize > size || !state_store_record_valid(bytes))
            continue;
        StateStoreRecord candidate;
        memcpy(&candidate, bytes, sizeof(candidate));
        // Compared as a difference, so that the sequence may wrap.
        if (found < 0 || (int32)(candidate.sequence - sequence) > 0) {
            record = candidate;
            sequence = candidate.sequence;
            found = slot;
        }
    }
    return found;
}

int32 state_store_seal(StateStoreRecord& record, int32 current)
{
    record.magic = kStateStoreMagic;
    record.version = kStateStoreVersion;
    record.sequence = current < 0 ? 1 : record.sequence + 1;
    memset(record.reserved, 0, sizeof(record.reserved));
    record.crc = crc32((const uint8*)&record, offsetof(StateStoreRecord, crc));
    return current == 0 ? 1 : 0;
}
