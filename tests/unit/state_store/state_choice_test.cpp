// Which package state a boot takes from the store's record, and what the
// record holds afterwards.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "loader/state_choice.h"

namespace
{

// The latest state, then two old ones, newest first.
const char* const kStates[] = {nullptr, "state_2", "state_1"};
const int32 kCount = 3;
// After an update: the latest state of kStates became "state_3".
const char* const kUpdated[] = {nullptr, "state_3", "state_2", "state_1"};

StateStoreRecord empty_record()
{
    StateStoreRecord record;
    memset(&record, 0, sizeof(record));
    return record;
}

// The latest state of kStates booted to the end, then an update came.
StateStoreRecord good_before_update()
{
    StateStoreRecord record = empty_record();
    EXPECT_TRUE(state_record_good(record, kStates, kCount, 0));
    return record;
}

TEST(StateChoice, NoRecordBootsTheLatestStateAndWritesNothing)
{
    StateChoice choice = choose_state(nullptr, kStates, kCount, 3);
    EXPECT_EQ(choice.kind, STATE_CHOICE_DEFAULT);
    EXPECT_EQ(choice.state, 0);
    EXPECT_FALSE(choice.write);
}

TEST(StateChoice, AGoodLatestStateIsTheDefault)
{
    StateStoreRecord record = good_before_update();
    StateChoice choice = choose_state(&record, kStates, kCount, 3);
    EXPECT_EQ(choice.kind, STATE_CHOICE_DEFAULT);
    EXPECT_EQ(choice.state, 0);
    EXPECT_EQ(choice.good, 0);
    EXPECT_FALSE(choice.write);
}

// Each boot takes a try; when none are left the state that was good before
// the update boots, and goes on booting.
TEST(StateChoice, ANewLatestStateIsTriedThenFallsBack)
{
    StateStoreRecord record = good_before_update();
    const int32 count = 4;
    for (int32 left : {2, 1, 0}) {
        StateChoice choice = choose_state(&record, kUpdated, count, 3);
        EXPECT_EQ(choice.kind, STATE_CHOICE_TRIAL);
        EXPECT_EQ(choice.state, 0);
        EXPECT_EQ(choice.tries_left, left);
        EXPECT_EQ(choice.good, 1);
        EXPECT_TRUE(choice.write);
    }
    for (int boot = 0; boot < 2; boot++) {
        StateChoice choice = choose_state(&record, kUpdated, count, 3);
        EXPECT_EQ(choice.kind, STATE_CHOICE_FALLBACK);
        EXPECT_EQ(choice.state, 1);
        EXPECT_EQ(choice.failed, 0);
        EXPECT_FALSE(choice.write);
    }

    // The fallback state marked good keeps the spent trial; the latest one
    // marked good ends it.
    ASSERT_TRUE(state_record_good(record, kUpdated, count, 1));
    EXPECT_EQ(choose_state(&record, kUpdated, count, 3).kind, STATE_CHOICE_FALLBACK);
    ASSERT_TRUE(state_record_good(record, kUpdated, count, 0));
    StateChoice choice = choose_state(&record, kUpdated, count, 3);
    EXPECT_EQ(choice.kind, STATE_CHOICE_DEFAULT);
    EXPECT_EQ(choice.good, 0);
}

// A further update restarts the count for the new latest state; the good
// state is still the one from before both, now "state_3".
TEST(StateChoice, ANewerStateStartsItsOwnTrial)
{
    StateStoreRecord record = good_before_update();
    for (int boot = 0; boot < 3; boot++)
        choose_state(&record, kUpdated, 4, 3);
    const char* const again[] = {nullptr, "state_4", "state_3", "state_2", "state_1"};
    StateChoice choice = choose_state(&record, again, 5, 3);
    EXPECT_EQ(choice.kind, STATE_CHOICE_TRIAL);
    EXPECT_EQ(choice.tries_left, 2);
    EXPECT_EQ(choice.good, 2);
}

TEST(StateChoice, OneTryFallsBackOnTheSecondBoot)
{
    StateStoreRecord record = good_before_update();
    EXPECT_EQ(choose_state(&record, kUpdated, 4, 1).tries_left, 0);
    EXPECT_EQ(choose_state(&record, kUpdated, 4, 1).kind, STATE_CHOICE_FALLBACK);
}

// Without a good state that is still there, nothing is tried.
TEST(StateChoice, AGoodStateThatIsGoneLeavesTheDefault)
{
    StateStoreRecord record = empty_record();
    ASSERT_TRUE(state_record_good(record, kStates, kCount, 2));
    const char* const cleaned[] = {nullptr, "state_2"};
    StateChoice choice = choose_state(&record, cleaned, 2, 3);
    EXPECT_EQ(choice.kind, STATE_CHOICE_DEFAULT);
    EXPECT_EQ(choice.good, -1);
}

TEST(StateChoice, OnceBootsThatStateOnceThenTheDefault)
{
    StateStoreRecord record = good_before_update();
    ASSERT_TRUE(state_record_once(record, kStates, kCount, 2));
    StateChoice choice = choose_state(&record, kStates, kCount, 3);
    EXPECT_EQ(choice.kind, STATE_CHOICE_ONCE);
    EXPECT_EQ(choice.state, 2);
    EXPECT_TRUE(choice.write);
    choice = choose_state(&record, kStates, kCount, 3);
    EXPECT_EQ(choice.kind, STATE_CHOICE_DEFAULT);
    EXPECT_FALSE(choice.write);
}

// A one-shot state that was removed is dropped; the boot goes on as if none
// was asked for, the trial included.
TEST(StateChoice, AMissingOnceStateIsIgnored)
{
    StateStoreRecord record = good_before_update();
    ASSERT_TRUE(state_record_once(record, kStates, kCount, 2));
    const char* const cleaned[] = {nullptr, "state_3", "state_2"};
    StateChoice choice = choose_state(&record, cleaned, 3, 3);
    EXPECT_TRUE(choice.once_missing);
    EXPECT_EQ(choice.kind, STATE_CHOICE_TRIAL);
    EXPECT_EQ(record.flags & STATE_STORE_ONCE, 0);
}

TEST(StateChoice, AKeptStateStaysUntilANewerStateAppears)
{
    StateStoreRecord record = good_before_update();
    ASSERT_TRUE(state_record_kept(record, kStates, kCount, 2));
    for (int boot = 0; boot < 2; boot++) {
        StateChoice choice = choose_state(&record, kStates, kCount, 3);
        EXPECT_EQ(choice.kind, STATE_CHOICE_KEPT);
        EXPECT_EQ(choice.state, 2);
        EXPECT_FALSE(choice.write);
    }
    StateChoice choice = choose_state(&record, kUpdated, 4, 3);
    EXPECT_TRUE(choice.kept_dropped);
    EXPECT_EQ(choice.kind, STATE_CHOICE_TRIAL);
    EXPECT_TRUE(choice.write);
}

// Names a reference cannot hold are refused, and an old state of such a
// name makes no trial that could never end.
TEST(StateChoice, NamesTooLongForTheRecord)
{
    std::string longName = "state_" + std::string(kStateNameSize, 'x');
    const char* const states[] = {nullptr, longName.c_str()};
    StateStoreRecord record = empty_record();
    EXPECT_FALSE(state_record_once(record, states, 2, 1));
    EXPECT_FALSE(state_record_good(record, states, 2, 0));
    EXPECT_EQ(record.flags, 0);

    StateStoreRecord good = good_before_update();
    EXPECT_EQ(choose_state(&good, states, 2, 3).kind, STATE_CHOICE_DEFAULT);
}

// A latest state that became an old one is still found by a reference
// taken before, whichever references name it.
TEST(StateChoice, ReferencesFollowTheLatestStateIntoTheOldOnes)
{
    struct Case {
        std::vector<const char*> then;
        std::vector<const char*> now;
        int32 found;
    } cases[] = {
        {{nullptr}, {nullptr}, 0},
        {{nullptr}, {nullptr, "state_1"}, 1},
        {{nullptr, "state_1"}, {nullptr, "state_3", "state_2", "state_1"}, 2},
        {{nullptr, "state_2"}, {nullptr, "state_1"}, -1},
    };
    for (const Case& c : cases) {
        StateReference reference;
        ASSERT_TRUE(state_reference_set(reference, c.then.data(), (int32)c.then.size(), 0));
        EXPECT_EQ(state_reference_find(reference, c.now.data(), (int32)c.now.size()), c.found)
            << c.now.size() << " states";
    }
}

} // namespace
