// The options every orvia-boot command that reads disk images shares, and
// opening the images with them.
#ifndef ORVIA_BOOT_IMAGES_H
#define ORVIA_BOOT_IMAGES_H

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "host/HostVolumes.h"

namespace orvia_boot
{

// Adds --block-size: the logical block size of every image.
void add_block_size_option(CLI::App* command, uint32& blockSize);

// Adds --block-size, --boot-image and (unless `withDebug` is false) --debug.
void add_volume_options(CLI::App* command, host::VolumeOptions& options, bool withDebug = true);

// The arguments of the commands that take disk images, then one path.
struct ImagePathArguments {
    std::vector<std::string> arguments; // IMAGE... PATH
    host::VolumeOptions volume;
    // --boot: PATH is relative to the boot volume, as the loader opens its
    // own files; --state picks an old package state, --block hides paths of
    // the system package first.
    bool bootPath = false;
    std::string state;
    std::vector<std::string> blocked;

    std::vector<std::string> Images() const { return {arguments.begin(), arguments.end() - 1}; }
    const std::string& Path() const { return arguments.back(); }
};

// Adds the subcommand with its "IMAGE... PATH" arguments and the volume
// options (--debug unless `withDebug` is false; --boot, --state and --block
// when `withBootPath` is true).
void add_image_path_command(CLI::App& app, const char* name, const char* description,
                            void (*run)(const ImagePathArguments&), bool withDebug = true,
                            bool withBootPath = false);

// Opens and scans the images for the rest of the process; on failure prints
// the message and ends the command with exit code 1.
host::HostVolumes& open_images(const std::vector<std::string>& images,
                               const host::VolumeOptions& options);

// Sets the boot volume to the older package state `name` (with or without
// "state_"); on failure prints why, with the states there are, and ends the
// command with exit code 1.
void use_state(host::HostVolumes& volumes, const std::string& name);

} // namespace orvia_boot

#endif
