// The store's two slots: the valid record with the highest sequence wins,
// and a write cut at any byte leaves a record that boots.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "loader/StateStoreRecord.h"
#include "loader/state_choice.h"

namespace
{

const char* const kStates[] = {nullptr, "state_2", "state_1"};
const char* const kUpdated[] = {nullptr, "state_3", "state_2", "state_1"};

// Seals `record` after the store's current one and writes it to its slot.
void write(std::vector<uint8>& store, StateStoreRecord record)
{
    StateStoreRecord current;
    int32 slot = state_store_read(store.data(), store.size(), current);
    record.sequence = current.sequence;
    int32 target = state_store_seal(record, slot);
    memcpy(store.data() + target * kStateStoreSlotSize, &record, sizeof(record));
}

StateStoreRecord good_latest()
{
    StateStoreRecord record;
    memset(&record, 0, sizeof(record));
    state_record_good(record, kStates, 3, 0);
    return record;
}

TEST(StateStore, AnEmptyStoreHoldsNoRecord)
{
    std::vector<uint8> store(kStateStoreSize, 0);
    StateStoreRecord record;
    EXPECT_EQ(state_store_read(store.data(), store.size(), record), -1);
    EXPECT_EQ(state_store_read(store.data(), 100, record), -1);
}

TEST(StateStore, WritesAlternateAndTheHigherSequenceWins)
{
    std::vector<uint8> store(kStateStoreSize, 0);
    StateStoreRecord record = good_latest();
    StateStoreRecord read;
    for (int32 expected : {0, 1, 0}) {
        write(store, record);
        EXPECT_EQ(state_store_read(store.data(), store.size(), read), expected);
    }
    EXPECT_EQ(read.sequence, 3u);
    EXPECT_EQ(read.flags, STATE_STORE_GOOD);
}

TEST(StateStore, TheSequenceMayWrap)
{
    std::vector<uint8> store(kStateStoreSize, 0);
    StateStoreRecord record = good_latest();
    record.sequence = 0xfffffffe;
    int32 slot = state_store_seal(record, 1);
    memcpy(store.data() + slot * kStateStoreSlotSize, &record, sizeof(record));
    write(store, good_latest());
    StateStoreRecord read;
    EXPECT_EQ(state_store_read(store.data(), store.size(), read), 1);
    EXPECT_EQ(read.sequence, 0u);
}

// A record whose bytes were changed, or whose name has no end, is no record.
TEST(StateStore, DamagedRecordsAreRefused)
{
    std::vector<uint8> store(kStateStoreSize, 0);
    write(store, good_latest());
    struct Case {
        size_t offset;
        uint8 value;
    } cases[] = {{0, 0}, {4, 2}, {20, 'x'}, {509, 0xff}};
    for (const Case& c : cases) {
        std::vector<uint8> damaged = store;
        damaged[c.offset] = c.value;
        EXPECT_FALSE(state_store_record_valid(damaged.data())) << c.offset;
    }
    StateStoreRecord unended = good_latest();
    memset(unended.once.name, 'x', sizeof(unended.once.name));
    state_store_seal(unended, -1);
    EXPECT_FALSE(state_store_record_valid((const uint8*)&unended));
}

// Power lost while a boot takes a try: the slot being written holds the new
// bytes up to the cut and the old ones after it. Every cut reads as the
// record before the write or the one after, and the boot goes on with a
// state that exists.
TEST(StateStore, AWriteCutAtAnyByteLeavesABootableRecord)
{
    for (bool emptySlot : {true, false}) {
        std::vector<uint8> before(kStateStoreSize, 0);
        write(before, good_latest());
        if (!emptySlot)
            write(before, good_latest());

        StateStoreRecord current;
        int32 slot = state_store_read(before.data(), before.size(), current);
        StateStoreRecord next = current;
        StateChoice first = choose_state(&next, kUpdated, 4, 3);
        ASSERT_EQ(first.kind, STATE_CHOICE_TRIAL);
        int32 target = state_store_seal(next, slot);
        const uint8* bytes = (const uint8*)&next;

        for (size_t cut = 0; cut <= kStateStoreSlotSize; cut++) {
            std::vector<uint8> torn = before;
            memcpy(torn.data() + target * kStateStoreSlotSize, bytes, cut);
            StateStoreRecord read;
            int32 found = state_store_read(torn.data(), torn.size(), read);
            ASSERT_EQ(found, cut == kStateStoreSlotSize ? target : slot) << "cut at " << cut;
            StateChoice choice = choose_state(&read, kUpdated, 4, 3);
            ASSERT_GE(choice.state, 0) << "cut at " << cut;
            ASSERT_LT(choice.state, 4) << "cut at " << cut;
            EXPECT_EQ(choice.tries_left, cut == kStateStoreSlotSize ? 1 : 2) << "cut at " << cut;
        }
    }
}

} // namespace
