// The store of package-state choices: a record written by a running system
// or left half-written, read and decided on against the volume's states.
// The target seals what it is given (magic, version, CRC), so that the
// fuzzer reaches the names and counts behind the checksum.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "loader/StateStoreRecord.h"
#include "loader/state_choice.h"

namespace
{

const char* const kStates[] = {nullptr, "state_3", "state_2", "state_1"};

} // namespace

// Input: the number of states (first byte, 1 to 4), the tries (second
// byte), then the record's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    int32 count = 1 + data[0] % 4;
    int32 tries = 1 + data[1] % 100;
    uint8 store[kStateStoreSize] = {};
    memcpy(store, data + 2, size - 2 < sizeof(store) ? size - 2 : sizeof(store));
    StateStoreRecord sealed;
    memcpy(&sealed, store, sizeof(sealed));
    state_store_seal(sealed, -1);
    memcpy(store + kStateStoreSlotSize, &sealed, sizeof(sealed));

    StateStoreRecord record;
    int32 slot = state_store_read(store, sizeof(store), record);
    const char* const* states = kStates;
    for (int boot = 0; boot < 3; boot++) {
        StateChoice choice = choose_state(slot >= 0 ? &record : nullptr, states, count, tries);
        if (choice.state < 0 || choice.state >= count || choice.good >= count ||
            choice.tries_left < 0 || choice.tries_left >= tries)
            abort();
        if (choice.kind == STATE_CHOICE_FALLBACK && (choice.good <= 0 || choice.failed != 0))
            abort();
        // What the loader writes back reads as itself.
        state_store_seal(record, slot < 0 ? -1 : 0);
        if (slot >= 0 && !state_store_record_valid((const uint8*)&record))
            abort();
    }
    return 0;
}
