// orvia-boot probe: the devices, partitions and volumes that the loader finds
// on disk images.
#include <nlohmann/json.hpp>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "host/ByteCount.h"
#include "host/HostVolumes.h"
#include "images.h"
#include "json_text.h"
#include "loader/RootFileSystem.h"

namespace
{

struct ProbeOptions {
    std::vector<std::string> images;
    bool json = false;
    host::VolumeOptions volume;
};

// Building a std::string from a null pointer is undefined, so null becomes "" before it reaches
// the JSON. The text output relies on this too, as it reads these keys as strings.
const char* text_or_empty(const char* text)
{
    return text != nullptr ? text : "";
}

// The label in a FAT32 volume's boot sector, after the extended boot
// signature 0x29 at 0x42; the loader names every FAT volume "UNKNOWN", so
// this is how a person tells them apart.
std::string fat_label(boot::Partition* partition)
{
    uint8_t sector[512];
    if (partition->ReadAt(nullptr, 0, sector, sizeof(sector)) != (ssize_t)sizeof(sector) ||
        sector[0x42] != 0x29)
        return "";
    std::string label((const char*)sector + 0x47, 11);
    label.erase(label.find_last_not_of(' ') + 1);
    return label;
}

// A GUID partition table that the device's block size misses: its header
// sits at block 1 of a device of another sector size (a disk of 4096-byte
// sectors read in blocks of 512 shows no partitions at all).
std::vector<std::string> misread_table_notices(ImageDevice* device)
{
    std::vector<std::string> notices;
    auto has_header = [device](off_t offset) {
        char signature[8];
        return device->ReadAt(nullptr, offset, signature, sizeof(signature)) ==
                   (ssize_t)sizeof(signature) &&
               memcmp(signature, "EFI PART", 8) == 0;
    };
    if (has_header(device->BlockSize()))
        return notices;
    for (uint32 sectorSize : {512, 1024, 2048, 4096}) {
        if (sectorSize != device->BlockSize() && has_header(sectorSize))
            notices.push_back("a GUID partition table sits at block 1 of a " +
                              std::to_string(sectorSize) + "-byte device: read it with " +
                              "--block-size " + std::to_string(sectorSize));
    }
    return notices;
}

// "35651584 (34 MiB)"
std::string size_text(const nlohmann::json& bytes)
{
    return bytes.dump() + " (" + human_byte_count(bytes.get<uint64_t>()) + ")";
}

nlohmann::json describe(boot::Partition* partition)
{
    nlohmann::json entry = {
        {"id", partition->id},
        {"number", partition->Index() + 1},
        {"offset", partition->offset},
        {"size", partition->size},
        {"block_size", partition->block_size},
        {"type", text_or_empty(partition->type)},
        {"name", text_or_empty(partition->name)},
        {"content_type", text_or_empty(partition->content_type)},
        {"parameters", text_or_empty(partition->parameters)},
        {"flags", partition->flags},
    };
    if (partition->IsFileSystem())
        entry["volume"] = host::HostVolumes::VolumeNameOf(partition);
    if (partition->content_type != nullptr && strncmp(partition->content_type, "FAT", 3) == 0)
        entry["label"] = fat_label(partition);
    return entry;
}

// The partitions in list order, except that a partitioning system inside
// the device (an extended partition) comes before the children it published,
// which the scan lists first.
std::vector<boot::Partition*> in_table_order(std::vector<boot::Partition*> partitions)
{
    // Example: in [A, B, C, X] with B and C children of X, i = 3 finds B at 1 and the result is
    // [A, X, B, C]. The entries that shift up by one were visited before, so the loop can go on
    // from i + 1.
    for (size_t i = 0; i < partitions.size(); i++) {
        boot::Partition* partition = partitions[i];
        if (!partition->IsPartitioningSystem())
            continue;
        for (size_t child = 0; child < i; child++) {
            if (partitions[child]->Parent() != partition)
                continue;
            // Erasing first is fine for the insertion point, since child is below i. The pointer
            // was copied out beforehand because the erase overwrites its slot.
            partitions.erase(partitions.begin() + i);
            partitions.insert(partitions.begin() + child, partition);
            break;
        }
    }
    return partitions;
}

void run_probe(const ProbeOptions& options)
{
    host::HostVolumes& volumes = orvia_boot::open_images(options.images, options.volume);

    nlohmann::json devices = nlohmann::json::array();
    bool allFound = true;
    for (size_t i = 0; i < volumes.Devices().size(); i++) {
        ImageDevice* device = volumes.Devices()[i];
        nlohmann::json partitions = nlohmann::json::array();
        std::vector<std::string> notices = volumes.NoticesOn(device);
        std::vector<std::string> misread = misread_table_notices(device);
        notices.insert(notices.end(), misread.begin(), misread.end());
        std::vector<boot::Partition*> published = in_table_order(volumes.PublishedOn(device));
        bool found = !misread.empty();
        for (boot::Partition* partition : published) {
            partitions.push_back(describe(partition));
            found |= partition->Index() >= 0 || partition->IsFileSystem();
        }
        // The scanner publishes the whole device when it finds no table. (A
        // further disk whose partitions hold nothing the loader mounts keeps
        // none of them: it shows nothing, and nothing is known about it.)
        if (!found && !published.empty()) {
            notices.push_back("no partition table or file system found");
            allFound = false;
        }
        devices.push_back({{"image", options.images[i]},
                           {"size", device->Size()},
                           {"block_size", device->BlockSize()},
                           {"notices", notices},
                           {"partitions", partitions}});
    }

    // An image without a table or a file system is refused after the
    // listing, which says so.
    if (options.json) {
        std::cout << orvia_boot::json_text(devices, 2) << "\n";
        if (!allFound)
            throw CLI::RuntimeError(1);
        return;
    }
    for (const auto& device : devices) {
        std::cout << device["image"].get<std::string>() << "  size " << size_text(device["size"])
                  << "  block size " << device["block_size"] << "\n";
        for (const auto& notice : device["notices"])
            std::cout << "  note: " << notice.get<std::string>() << "\n";
        for (const auto& partition : device["partitions"]) {
            std::cout << "  partition " << partition["id"];
            // The number sgdisk and sfdisk give it.
            if (partition["number"] > 0)
                std::cout << "  number " << partition["number"];
            std::cout << "  offset " << size_text(partition["offset"]) << "  size "
                      << size_text(partition["size"]) << "  block size " << partition["block_size"]
                      << "  flags " << partition["flags"] << "\n";
            for (const char* key :
                 {"type", "name", "content_type", "parameters", "volume", "label"}) {
                if (!partition.contains(key) || partition[key].get<std::string>().empty())
                    continue;
                std::string value = partition[key].get<std::string>();
                for (size_t at = value.find('\n'); at != std::string::npos; at = value.find('\n'))
                    value.replace(at, 1, " ");
                std::cout << "    " << key << ": " << value << "\n";
            }
        }
    }
    if (!allFound)
        throw CLI::RuntimeError(1);
}

// The parser fills the options after this lambda has returned. The callback's copy of the shared
// pointer keeps them alive until then, which a local variable would not.
orvia_boot::RegisterCommand sRegister([](CLI::App& app) {
    auto options = std::make_shared<ProbeOptions>();
    CLI::App* command =
        app.add_subcommand("probe", "Show the partitions and volumes the loader finds");
    command->add_option("images", options->images, "Disk image files")->required();
    command->add_flag("--json", options->json, "Print one JSON document");
    orvia_boot::add_volume_options(command, options->volume);
    command->callback([options]() { run_probe(*options); });
});

} // namespace
