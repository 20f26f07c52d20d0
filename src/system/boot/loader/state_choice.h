// Which package state a boot takes, from the store's record and the states
// on the volume: the default, the latest state on trial, the last good state
// after the trial ran out of tries, a state asked for once, or a state kept
// as the default. Pure: the caller reads and writes the store.
#ifndef LOADER_STATE_CHOICE_H
#define LOADER_STATE_CHOICE_H

#include "loader/StateStoreRecord.h"

inline constexpr int32 kDefaultStateTries = 3;

enum state_choice_kind {
    // The latest state, nothing on trial (or nothing known).
    STATE_CHOICE_DEFAULT,
    STATE_CHOICE_TRIAL,
    STATE_CHOICE_FALLBACK,
    STATE_CHOICE_ONCE,
    STATE_CHOICE_KEPT,
};

struct StateChoice {
    state_choice_kind kind;
    // Index into the states given; 0 is the latest state.
    int32 state;
    // For a trial: tries left after this one. For a fallback: 0.
    int32 tries_left;
    // The last good state (-1: none known or no longer there).
    int32 good;
    // The state on trial that did not come through (fallback), else -1.
    int32 failed;
    // A one-shot or kept state that is no longer there: ignored.
    bool once_missing;
    bool kept_dropped;
    // Whether `record` changed and must be written before the boot.
    bool write;
};

// `states` are directory names, the latest state first (null), then the old
// states newest first; `record` is null when the store holds no valid one.
// `record` is updated to what the store must hold after this boot.
StateChoice choose_state(StateStoreRecord* record, const char* const* states, int32 count,
                         int32 tries);

// Fills a reference to state `index` of `states`; false when a name it
// needs does not fit.
bool state_reference_set(StateReference& reference, const char* const* states, int32 count,
                         int32 index);
// The index of the state a reference names, or -1.
int32 state_reference_find(const StateReference& reference, const char* const* states, int32 count);

// What a running system (or a tool for it) records: that state `index`
// booted to the end; that state `index` boots once next; that state `index`
// stays the default until a newer state appears.
// Each is false, leaving the record alone, when a name does not fit.
bool state_record_good(StateStoreRecord& record, const char* const* states, int32 count,
                       int32 index);
bool state_record_once(StateStoreRecord& record, const char* const* states, int32 count,
                       int32 index);
bool state_record_kept(StateStoreRecord& record, const char* const* states, int32 count,
                       int32 index);

// "default", "trial", ... as the tools and the log name them.
const char* state_choice_kind_name(state_choice_kind kind);

#endif
