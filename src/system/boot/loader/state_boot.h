// The package state a packaged boot volume boots with when no one chose one
// in the boot menu: the store's record decides (see state_choice.h).
#ifndef LOADER_STATE_BOOT_H
#define LOADER_STATE_BOOT_H

#include "loader/StateStoreRecord.h"
#include "loader/state_choice.h"
#include "loader/vfs.h"

class BootVolume;
class PackageVolumeInfo;
class PackageVolumeState;

// The states of a packaged volume as choose_state takes them: the latest
// state first, then the old ones newest first.
class StateNames
{
public:
    StateNames();
    ~StateNames();
    StateNames(const StateNames&) = delete;
    StateNames& operator=(const StateNames&) = delete;

    // Loads the old states.
    status_t SetTo(PackageVolumeInfo* info);

    int32 Count() const { return fCount; }
    const char* const* Names() const { return fNames; }
    PackageVolumeState* At(int32 index) const { return fStates[index]; }
    // "latest", a state's directory name or that name without "state_";
    // -1 when there is none of that name.
    int32 Find(const char* name) const;
    // The directory name, "latest" for the latest state.
    const char* NameOf(int32 index) const;

private:
    PackageVolumeState** fStates;
    const char** fNames;
    int32 fCount;
};

// The name by which the tools and the boot-volume message call the latest
// state.
inline constexpr char kLatestStateName[] = "latest";

// The "state_tries" of the "kernel" settings, else kDefaultStateTries.
int32 state_tries_setting();

// What the store says about the next boot of the volume of that root,
// without writing: `hasRecord` false when the store holds no record (or
// there is none).
status_t peek_state_choice(Directory* root, const StateNames& names, int32 tries, bool& hasRecord,
                           StateStoreRecord& record, StateChoice& choice);

// Writes that the state of that index stays the default until a newer
// state appears; the store is made when there is none.
status_t keep_state(Directory* root, const StateNames& names, int32 index);

// The store's decision for a boot, between reading the store and writing it.
struct StatePlan {
    StatePlan() = default;
    ~StatePlan();
    StatePlan(const StatePlan&) = delete;
    StatePlan& operator=(const StatePlan&) = delete;

    StateNames names;
    int32 tries = 0;
    // A packaged volume's plan; without an open store it boots the latest
    // state as there is no record.
    bool packaged = false;
    // The open store with the record read.
    int fd = -1;
    int32 slot = -1;
    StateStoreRecord record;
    StateChoice choice = {};
    // The volume was set to the state chosen.
    bool switched = true;
};

// Reads the store, decides and sets the volume to the state chosen, but
// writes nothing and says nothing of the choice yet. A store that cannot be
// read boots the default.
void plan_state_choice(BootVolume& volume, StatePlan& plan);
// Writes what the decision changes into the store and logs why the volume
// boots the state it boots; false when that is no longer the state the plan
// set it to (a try that cannot be counted boots the good state instead).
bool write_state_choice(BootVolume& volume, StatePlan& plan);
// Gives a plan up unwritten: the volume is back at its latest state.
void drop_state_choice(BootVolume& volume, StatePlan& plan);

// Decides, writes what the decision changes into the store and sets the
// volume to the state chosen; logs why.
void apply_state_choice(BootVolume& volume);

#endif
