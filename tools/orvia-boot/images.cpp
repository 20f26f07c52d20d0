#include "images.h"

#include <memory>

#include "command.h"

namespace orvia_boot
{

void add_block_size_option(CLI::App* command, uint32& blockSize)
{
    // The option keeps a reference to blockSize, so the variable must live until parsing is over.
    command->add_option("--block-size", blockSize, "logical block size of the images")
        ->check(CLI::IsMember({512, 1024, 2048, 4096}));
}

void add_volume_options(CLI::App* command, host::VolumeOptions& options, bool withDebug)
{
    add_block_size_option(command, options.blockSize);
    command->add_flag("--boot-image", options.bootImage,
                      "treat the images as the boot image the loader started from (tar)");
    if (withDebug)
        command->add_flag("--debug", options.debug,
                          "copy the loader's debug log to standard error");
}

void add_image_path_command(CLI::App& app, const char* name, const char* description,
                            void (*run)(const ImagePathArguments&), bool withDebug,
                            bool withBootPath)
{
    auto args = std::make_shared<ImagePathArguments>();
    CLI::App* command = app.add_subcommand(name, description);
    add_volume_options(command, args->volume, withDebug);
    if (withBootPath) {
        command->add_flag("--boot", args->bootPath,
                          "PATH is relative to the boot volume (system/... in the system package)");
        command
            ->add_option("--state", args->state,
                         "use this older package state (its name, with or without state_)")
            ->needs("--boot");
        command
            ->add_option("--block", args->blocked,
                         "hide this path of the system package first (repeatable)")
            ->needs("--boot");
    }
    command->add_option("IMAGE... PATH", args->arguments, "disk images, then the path")
        ->required()
        ->expected(2, -1);
    command->callback([args, run] { run(*args); });
}

host::HostVolumes& open_images(const std::vector<std::string>& images,
                               const host::VolumeOptions& options)
{
    static host::HostVolumes volumes;
    std::string error;
    status_t status = volumes.Open(images, options, &error);
    if (status != STATUS_OK)
        fail(error.empty() ? boot::strerror(status) : error);
    for (size_t i = 0; options.bootImage && i < images.size(); i++) {
        bool mounted = false;
        for (boot::Partition* partition : volumes.PublishedOn(volumes.Devices()[i]))
            mounted |= partition->IsFileSystem();
        if (!mounted)
            fail(images[i], "no boot image: no gzip-compressed tar archive at its start or at "
                            "0x60000");
    }
    return volumes;
}

void use_state(host::HostVolumes& volumes, const std::string& name)
{
    const char* problem = nullptr;
    if (!volumes.GetBootVolume().IsPackaged()) {
        problem = "the boot volume is not packaged and has no package states";
    } else {
        status_t status = volumes.UseState(name.c_str());
        if (status == STATUS_OK)
            return;
        problem = status == STATUS_ENTRY_NOT_FOUND ? "no older package state of that name"
                                                   : boot::strerror(status);
    }
    std::string states;
    for (const std::string& state : volumes.OldStateNames())
        states += (states.empty() ? "" : ", ") + state;
    fail("--state " + name,
         std::string(problem) + " (older states: " + (states.empty() ? "none" : states) + ")");
}

} // namespace orvia_boot
