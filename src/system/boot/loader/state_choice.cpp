#include "loader/state_choice.h"

#include <string.h>

// The newest old state, which a reference to the latest state is taken
// against; "" without old states.
static const char* newest_old_state(const char* const* states, int32 count)
{
    return count > 1 ? states[1] : "";
}

bool state_reference_set(StateReference& reference, const char* const* states, int32 count,
                         int32 index)
{
    const char* name = index == 0 ? "" : states[index];
    const char* after = index == 0 ? newest_old_state(states, count) : "";
    if (strlen(name) >= kStateNameSize || strlen(after) >= kStateNameSize)
        return false;
    memset(&reference, 0, sizeof(reference));
    strlcpy(reference.name, name, sizeof(reference.name));
    strlcpy(reference.after, after, sizeof(reference.after));
    return true;
}

int32 state_reference_find(const StateReference& reference, const char* const* states, int32 count)
{
    if (reference.name[0] != '\0') {
        for (int32 i = 1; i < count; i++) {
            if (strcmp(states[i], reference.name) == 0)
                return i;
        }
        return -1;
    }
    if (strcmp(reference.after, newest_old_state(states, count)) == 0)
        return 0;
    // An update since made that latest state an old one: the oldest state
    // newer than the one it came after.
    for (int32 i = count - 1; i > 0; i--) {
        if (strcmp(states[i], reference.after) > 0)
            return i;
    }
    return -1;
}

StateChoice choose_state(StateStoreRecord* record, const char* const* states, int32 count,
                         int32 tries)
{
    StateChoice choice = {STATE_CHOICE_DEFAULT, 0, 0, -1, -1, false, false, false};
    // A newest old state whose name a reference cannot hold would never
    // match: the latest state would stay on trial forever.
    if (record == nullptr || count < 1 || strlen(newest_old_state(states, count)) >= kStateNameSize)
        return choice;

    if ((record->flags & STATE_STORE_GOOD) != 0)
        choice.good = state_reference_find(record->good, states, count);

    if ((record->flags & STATE_STORE_ONCE) != 0) {
        record->flags &= ~STATE_STORE_ONCE;
        choice.write = true;
        int32 once = state_reference_find(record->once, states, count);
        if (once >= 0) {
            choice.kind = STATE_CHOICE_ONCE;
            choice.state = once;
            return choice;
        }
        choice.once_missing = true;
    }

    if ((record->flags & STATE_STORE_KEPT) != 0) {
        int32 kept = state_reference_find(record->kept, states, count);
        if (kept >= 0 && strcmp(record->kept.after, newest_old_state(states, count)) == 0) {
            choice.kind = STATE_CHOICE_KEPT;
            choice.state = kept;
            return choice;
        }
        record->flags &= ~STATE_STORE_KEPT;
        choice.write = true;
        choice.kept_dropped = true;
    }

    // The latest state booted to the end, or nothing to fall back to.
    if (choice.good <= 0)
        return choice;

    uint32 taken = 0;
    if ((record->flags & STATE_STORE_TRIAL) != 0 &&
        state_reference_find(record->trial, states, count) == 0)
        taken = record->tries_taken;
    if (taken < (uint32)tries) {
        taken++;
        record->flags |= STATE_STORE_TRIAL;
        state_reference_set(record->trial, states, count, 0);
        record->tries_taken = taken;
        choice.write = true;
        choice.kind = STATE_CHOICE_TRIAL;
        choice.tries_left = tries - (int32)taken;
        return choice;
    }
    choice.kind = STATE_CHOICE_FALLBACK;
    choice.state = choice.good;
    choice.failed = 0;
    return choice;
}

bool state_record_good(StateStoreRecord& record, const char* const* states, int32 count,
                       int32 index)
{
    if (!state_reference_set(record.good, states, count, index))
        return false;
    record.flags |= STATE_STORE_GOOD;
    // An old state that booted leaves the latest one's spent tries as they
    // are, so that it is not tried again.
    if (index == 0) {
        record.flags &= ~STATE_STORE_TRIAL;
        record.tries_taken = 0;
        memset(&record.trial, 0, sizeof(record.trial));
    }
    return true;
}

bool state_record_once(StateStoreRecord& record, const char* const* states, int32 count,
                       int32 index)
{
    if (!state_reference_set(record.once, states, count, index))
        return false;
    record.flags |= STATE_STORE_ONCE;
    return true;
}

bool state_record_kept(StateStoreRecord& record, const char* const* states, int32 count,
                       int32 index)
{
    if (!state_reference_set(record.kept, states, count, index))
        return false;
    // Kept until a newer state appears: taken against the newest old state
    // whichever state it names.
    strlcpy(record.kept.after, newest_old_state(states, count), sizeof(record.kept.after));
    record.flags |= STATE_STORE_KEPT;
    return true;
}

const char* state_choice_kind_name(state_choice_kind kind)
{
    switch (kind) {
    case STATE_CHOICE_DEFAULT:
        return "default";
    case STATE_CHOICE_TRIAL:
        return "trial";
    case STATE_CHOICE_FALLBACK:
        return "fallback";
    case STATE_CHOICE_ONCE:
        return "once";
    case STATE_CHOICE_KEPT:
        return "kept";
    }
    return "?";
}
