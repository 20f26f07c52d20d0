#include "loader/state_boot.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "loader/BootVolume.h"
#include "loader/BootVolumeMessage.h"
#include "loader/PackageVolumeInfo.h"
#include "loader/debug.h"
#include "loader/driver_settings.h"
#include "loader/state_store.h"

static const int32 kMaxStateTries = 100;

StateNames::StateNames() : fStates(nullptr), fNames(nullptr), fCount(0) {}

StateNames::~StateNames()
{
    delete[] fStates;
    delete[] fNames;
}

status_t StateNames::SetTo(PackageVolumeInfo* info)
{
    status_t status = info->LoadOldStates();
    if (status != STATUS_OK)
        return status;
    const PackageVolumeStateList& states = info->GetStates();
    int32 count = states.Count();
    delete[] fStates;
    delete[] fNames;
    fStates = new (std::nothrow) PackageVolumeState*[count];
    fNames = new (std::nothrow) const char*[count];
    fCount = 0;
    if (fStates == nullptr || fNames == nullptr)
        return STATUS_NO_MEMORY;
    for (PackageVolumeState* state = states.First(); state != nullptr;
         state = PackageVolumeStateList::GetNext(state)) {
        fStates[fCount] = state;
        fNames[fCount++] = state->Name();
    }
    return STATUS_OK;
}

int32 StateNames::Find(const char* name) const
{
    if (strcmp(name, kLatestStateName) == 0)
        return fCount > 0 ? 0 : -1;
    const size_t prefixLength = sizeof(kStatePrefix) - 1;
    for (int32 i = 1; i < fCount; i++) {
        if (strcmp(fNames[i], name) == 0 || strcmp(fNames[i] + prefixLength, name) == 0)
            return i;
    }
    return -1;
}

const char* StateNames::NameOf(int32 index) const
{
    return index == 0 ? kLatestStateName : fNames[index];
}

int32 state_tries_setting()
{
    void* settings = load_driver_settings("kernel");
    const char* value = get_driver_parameter(settings, "state_tries", nullptr, nullptr);
    int32 tries = kDefaultStateTries;
    if (value != nullptr) {
        char* end;
        long parsed = strtol(value, &end, 10);
        if (*end == '\0' && parsed >= 1 && parsed <= kMaxStateTries)
            tries = (int32)parsed;
        else
            dprintf("state_tries \"%s\" is not 1 to %d: %d tries\n", value, (int)kMaxStateTries,
                    (int)tries);
    }
    unload_driver_settings(settings);
    return tries;
}

// `fd` receives the open store, or an error.
static status_t read_store(Directory* root, bool create, int& fd, StateStoreRecord& record,
                           int32& slot)
{
    slot = -1;
    fd = state_store_open(root, create);
    if (fd < 0)
        return fd;
    status_t status = state_store_load(fd, record, slot);
    if (status != STATUS_OK)
        dprintf("state store: cannot be read: %s\n", boot::strerror(status));
    return status;
}

status_t peek_state_choice(Directory* root, const StateNames& names, int32 tries, bool& hasRecord,
                           StateStoreRecord& record, StateChoice& choice)
{
    int fd;
    int32 slot;
    status_t status = read_store(root, false, fd, record, slot);
    if (fd >= 0)
        boot::close(fd);
    hasRecord = status == STATUS_OK && slot >= 0;
    // The record as the store holds it: the choice changes its own copy.
    StateStoreRecord next = record;
    choice = choose_state(hasRecord ? &next : nullptr, names.Names(), names.Count(), tries);
    return status;
}

status_t keep_state(Directory* root, const StateNames& names, int32 index)
{
    int fd;
    int32 slot;
    StateStoreRecord record;
    status_t status = read_store(root, true, fd, record, slot);
    if (status == STATUS_OK && !state_record_kept(record, names.Names(), names.Count(), index))
        status = STATUS_NAME_TOO_LONG;
    if (status == STATUS_OK)
        status = state_store_save(fd, record, slot);
    if (fd >= 0)
        boot::close(fd);
    dprintf("state store: keeping state \"%s\": %s\n", names.NameOf(index), boot::strerror(status));
    return status;
}

static void log_choice(const StateNames& names, const StateChoice& choice, int32 tries)
{
    if (choice.once_missing)
        dprintf("state store: the state to boot once is no longer there; ignored\n");
    if (choice.kept_dropped)
        dprintf("state store: the kept state is no longer the default\n");
    const char* name = names.NameOf(choice.state);
    switch (choice.kind) {
    case STATE_CHOICE_DEFAULT:
        dprintf("state store: booting the latest state\n");
        break;
    case STATE_CHOICE_TRIAL:
        dprintf("state store: booting the latest state on trial, %d of %d tries left\n",
                (int)choice.tries_left, (int)tries);
        break;
    case STATE_CHOICE_FALLBACK:
        dprintf("booting state \"%s\": state \"%s\" did not boot to the end in %d tries\n", name,
                names.NameOf(choice.failed), (int)tries);
        break;
    case STATE_CHOICE_ONCE:
        dprintf("state store: booting state \"%s\" once\n", name);
        break;
    case STATE_CHOICE_KEPT:
        dprintf("state store: booting the kept state \"%s\"\n", name);
        break;
    }
}

// Sets the volume to another of its states (null: the latest); the volume's
// references are held across, as SetTo drops them first.
static status_t set_state(BootVolume& volume, PackageVolumeState* state)
{
    Directory* root = volume.RootDirectory();
    PackageVolumeInfo* info = volume.GetPackageVolumeInfo();
    root->Acquire();
    info->AcquireReference();
    status_t status = volume.SetTo(root, info, state);
    if (status != STATUS_OK && state != nullptr) {
        dprintf("state store: state \"%s\" cannot be booted: %s; booting the latest state\n",
                state->Name(), boot::strerror(status));
        volume.SetTo(root, info);
    }
    info->ReleaseReference();
    root->Release();
    return status;
}

StatePlan::~StatePlan()
{
    if (fd >= 0)
        boot::close(fd);
}

void plan_state_choice(BootVolume& volume, StatePlan& plan)
{
    if (!volume.IsPackaged() || plan.names.SetTo(volume.GetPackageVolumeInfo()) != STATUS_OK)
        return;
    plan.tries = state_tries_setting();

    plan.packaged = true;
    int fd;
    if (read_store(volume.RootDirectory(), false, fd, plan.record, plan.slot) != STATUS_OK ||
        plan.slot < 0) {
        if (fd >= 0)
            boot::close(fd);
        return;
    }
    plan.fd = fd;
    plan.choice = choose_state(&plan.record, plan.names.Names(), plan.names.Count(), plan.tries);
    if (plan.choice.state != 0)
        plan.switched = set_state(volume, plan.names.At(plan.choice.state)) == STATUS_OK;
}

bool write_state_choice(BootVolume& volume, StatePlan& plan)
{
    if (plan.fd < 0) {
        if (plan.packaged)
            dprintf("state store: no record; booting the latest state\n");
        return true;
    }
    StateChoice& choice = plan.choice;
    const StateNames& names = plan.names;
    bool untried = false;
    if (choice.write) {
        status_t status = state_store_save(plan.fd, plan.record, plan.slot);
        if (status != STATUS_OK) {
            dprintf("state store: cannot be written: %s\n", boot::strerror(status));
            // A trial that cannot count its tries would be tried forever.
            if (choice.kind == STATE_CHOICE_TRIAL) {
                untried = true;
                choice.kind = STATE_CHOICE_FALLBACK;
                choice.state = choice.good;
                choice.failed = 0;
            }
        }
    }
    boot::close(plan.fd);
    plan.fd = -1;
    if (untried)
        dprintf("booting state \"%s\": the try of state \"%s\" cannot be counted\n",
                names.NameOf(choice.state), names.NameOf(choice.failed));
    else
        log_choice(names, choice, plan.tries);

    const bool moved = untried && choice.state != 0;
    if (moved)
        plan.switched = set_state(volume, names.At(choice.state)) == STATUS_OK;
    if (plan.switched && choice.kind == STATE_CHOICE_FALLBACK) {
        gBootVolume.SetBool("state fallback", true);
        gBootVolume.AddString("state fallback from", names.NameOf(choice.failed));
    }
    return !moved;
}

void drop_state_choice(BootVolume& volume, StatePlan& plan)
{
    if (plan.fd < 0)
        return;
    boot::close(plan.fd);
    plan.fd = -1;
    if (plan.choice.state != 0 && plan.switched)
        set_state(volume, nullptr);
}

void apply_state_choice(BootVolume& volume)
{
    StatePlan plan;
    plan_state_choice(volume, plan);
    write_state_choice(volume, plan);
}
