// orvia-boot state: writes the package-state store on a disk image as a
// running system does: a state booted to the end, a state to boot once, a
// state kept as the default.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "host/HostVolumes.h"
#include "images.h"
#include "loader/BootVolume.h"
#include "loader/state_boot.h"
#include "loader/state_store.h"

namespace
{

using orvia_boot::fail;

struct StateCommandOptions {
    std::string image;
    std::string state;
    host::VolumeOptions volume;
};

std::string state_list(const StateNames& names)
{
    std::string list;
    for (int32 i = 0; i < names.Count(); i++)
        list += std::string(i > 0 ? ", " : "") + names.NameOf(i);
    return list;
}

using Recorder = bool (*)(StateStoreRecord&, const char* const*, int32, int32);

void run_state(const StateCommandOptions& options, const char* what, Recorder record)
{
    host::VolumeOptions volumeOptions = options.volume;
    volumeOptions.writable = true;
    host::HostVolumes& volumes = orvia_boot::open_images({options.image}, volumeOptions);
    BootVolume& volume = volumes.GetBootVolume();
    if (!volume.IsValid())
        fail(options.image + ": no boot volume (orvia-boot volume says why)");
    if (!volume.IsPackaged())
        fail(options.image + ": the boot volume is not packaged and has no package states");
    StateNames names;
    if (status_t status = names.SetTo(volume.GetPackageVolumeInfo()); status != STATUS_OK)
        fail(std::string("the package states cannot be read: ") + boot::strerror(status));
    int32 index = names.Find(options.state.c_str());
    if (index < 0)
        fail("no package state \"" + options.state + "\" (states: " + state_list(names) + ")");

    int fd = state_store_open(volume.RootDirectory(), true);
    if (fd < 0)
        fail(options.image + ": no state store: " + boot::strerror(fd) + " (it lives in " +
             kStateStorePath + " of a FAT volume with EFI/BOOT on the disk)");
    StateStoreRecord storeRecord;
    int32 slot;
    status_t status = state_store_load(fd, storeRecord, slot);
    if (status == STATUS_OK && !record(storeRecord, names.Names(), names.Count(), index))
        status = STATUS_NAME_TOO_LONG;
    if (status == STATUS_OK)
        status = state_store_save(fd, storeRecord, slot);
    boot::close(fd);
    if (status != STATUS_OK)
        fail(std::string(kStateStorePath) + ": " + boot::strerror(status));
    printf("%s: %s (record %u in slot %d)\n", what, names.NameOf(index),
           (unsigned)storeRecord.sequence, (int)slot);
}

void add_state_command(CLI::App* state, const char* name, const char* description, const char* what,
                       Recorder record, bool stateRequired)
{
    auto options = std::make_shared<StateCommandOptions>();
    CLI::App* command = state->add_subcommand(name, description);
    command->add_option("image", options->image, "Disk image file (the boot disk)")->required();
    if (stateRequired) {
        command
            ->add_option("state", options->state,
                         "The package state: latest, or an older state's name with or "
                         "without state_")
            ->required();
    } else {
        options->state = kLatestStateName;
        command->add_option("--state", options->state, "The state that booted (default: latest)");
    }
    orvia_boot::add_volume_options(command, options->volume);
    command->callback([options, what, record]() { run_state(*options, what, record); });
}

orvia_boot::RegisterCommand sRegister([](CLI::App& app) {
    CLI::App* state = app.add_subcommand("state", "Write the package-state store of a disk image");
    state->require_subcommand(1);
    add_state_command(state, "mark-good", "Record that a state booted to the end", "marked good",
                      state_record_good, false);
    add_state_command(state, "boot-once", "Boot a state once, then the default again", "boots once",
                      state_record_once, true);
    add_state_command(state, "keep", "Make a state the default until a newer state appears", "kept",
                      state_record_kept, true);
});

} // namespace
