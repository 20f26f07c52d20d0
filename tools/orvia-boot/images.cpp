#include "images.h"

#include <cstdio>

namespace orvia_boot
{

void add_volume_options(CLI::App* command, host::VolumeOptions& options, bool withDebug)
{
    command->add_option("--block-size", options.blockSize, "logical block size of the images")
        ->check(CLI::IsMember({512, 1024, 2048, 4096}));
    command->add_flag("--boot-image", options.bootImage,
                      "treat the images as the boot image the loader started from (tar)");
    if (withDebug)
        command->add_flag("--debug", options.debug,
                          "copy the loader's debug log to standard error");
}

host::HostVolumes& open_images(const std::vector<std::string>& images,
                               const host::VolumeOptions& options)
{
    static host::HostVolumes volumes;
    std::string error;
    status_t status = volumes.Open(images, options, &error);
    if (status != STATUS_OK) {
        fprintf(stderr, "orvia-boot: %s\n", error.empty() ? boot::strerror(status) : error.c_str());
        throw CLI::RuntimeError(1);
    }
    return volumes;
}

} // namespace orvia_boot
