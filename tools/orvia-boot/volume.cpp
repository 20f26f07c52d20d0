// orvia-boot volume: the boot volume that the loader picks on disk images,
// the candidates it tried, the package states and the boot-volume message.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "host/HostVolumes.h"
#include "images.h"
#include "json_text.h"
#include "loader/BootVolumeMessage.h"
#include "loader/PackageVolumeInfo.h"
#include "loader/RootFileSystem.h"
#include "loader/load_kernel.h"
#include "loader/state_boot.h"
#include "loader/state_store.h"
#include "loader/vfs.h"

namespace
{

using nlohmann::json;

// An empty state means that none was asked for, and run_volume then leaves the loader's choice
// alone.
struct VolumeCommandOptions {
    std::vector<std::string> images;
    bool json = false;
    std::string state;
    host::VolumeOptions volume;
};

// A value outside the three enumerators gives an empty string, not a null pointer.
const char* outcome_text(boot_candidate_outcome outcome)
{
    switch (outcome) {
    case BOOT_CANDIDATE_NOT_MOUNTED:
        return "no file system";
    case BOOT_CANDIDATE_NOT_BOOTABLE:
        return "not bootable";
    case BOOT_CANDIDATE_CHOSEN:
        return "chosen";
    }
    return "";
}

json describe_candidates(const host::HostVolumes& volumes)
{
    json candidates = json::array();
    for (const host::BootCandidate& candidate : volumes.BootCandidates()) {
        json entry = {{"offset", candidate.offset},
                      {"size", candidate.size},
                      {"type", candidate.type != nullptr ? candidate.type : ""},
                      {"outcome", outcome_text(candidate.outcome)}};
        // A chosen candidate has no "reason" key, so print_text tests for it before printing.
        if (candidate.outcome != BOOT_CANDIDATE_CHOSEN)
            entry["reason"] = boot::strerror(candidate.status);
        candidates.push_back(entry);
    }
    return candidates;
}

// Whether the loader can boot the state, as the boot menu tells: its system
// package mounts and holds a kernel file.
json describe_bootable(BootVolume& volume, PackageVolumeInfo* info, PackageVolumeState* state)
{
    BootVolume probe;
    status_t status = probe.SetTo(volume.RootDirectory(), info, state);
    if (status != STATUS_OK)
        return {{"bootable", false},
                {"why",
                 std::string("its system package cannot be mounted: ") + boot::strerror(status)}};
    const char* kernel = find_kernel(probe);
    if (kernel == nullptr)
        return {{"bootable", false},
                {"why", "no kernel (system/kernel_x86 or system/kernel_x86_64) in its system "
                        "package"}};
    return {{"bootable", true}, {"kernel", kernel}};
}

json describe_states(host::HostVolumes& volumes)
{
    json states = json::array();
    BootVolume& volume = volumes.GetBootVolume();
    PackageVolumeInfo* info = volume.GetPackageVolumeInfo();
    if (info == nullptr)
        return states;
    volumes.LoadOldStates();
    for (PackageVolumeState* state = info->GetStates().First(); state != nullptr;
         state = PackageVolumeStateList::GetNext(state)) {
        json entry = {
            {"name", state->Name() != nullptr ? state->Name() : ""},
            {"display_name", state->DisplayName()},
            {"system_package", state->SystemPackage() != nullptr ? state->SystemPackage() : ""},
            {"in_use", state == volume.GetPackageVolumeState()}};
        entry.update(describe_bootable(volume, info, state));
        states.push_back(entry);
    }
    return states;
}

// Why the store's record leads to its choice, in a sentence.
std::string choice_reason(const StateChoice& choice, bool hasRecord, const StateStoreRecord& record,
                          int32 tries)
{
    switch (choice.kind) {
    case STATE_CHOICE_TRIAL:
        return "the latest state has not booted to the end: it boots on trial, try " +
               std::to_string(tries - choice.tries_left) + " of " + std::to_string(tries);
    case STATE_CHOICE_FALLBACK:
        return "the latest state did not boot to the end in " + std::to_string(tries) +
               " tries: the last good state boots";
    case STATE_CHOICE_ONCE:
        return "a boot of this state once was asked for";
    case STATE_CHOICE_KEPT:
        return "this state is kept as the default until a newer state appears";
    case STATE_CHOICE_DEFAULT:
        break;
    }
    if (!hasRecord)
        return "the store holds no record: nothing is on trial";
    if ((record.flags & STATE_STORE_GOOD) == 0)
        return "no state has been marked good: nothing is on trial";
    if (choice.good < 0)
        return "the state marked good is no longer there: nothing is on trial";
    return "the latest state is the last good one";
}

json state_reference(const StateStoreRecord& record, uint16 flag, const StateReference& reference,
                     const StateNames& names)
{
    if ((record.flags & flag) == 0)
        return nullptr;
    int32 index = state_reference_find(reference, names.Names(), names.Count());
    return index >= 0 ? json(names.NameOf(index)) : json("(no longer there)");
}

// What the store of package-state choices holds and what the next boot
// takes from it, without writing it.
json describe_safe_updates(host::HostVolumes& volumes)
{
    BootVolume& volume = volumes.GetBootVolume();
    StateNames names;
    if (names.SetTo(volume.GetPackageVolumeInfo()) != STATUS_OK)
        return nullptr;
    int32 tries = state_tries_setting();
    bool hasRecord;
    StateStoreRecord record;
    StateChoice choice;
    status_t status =
        peek_state_choice(volume.RootDirectory(), names, tries, hasRecord, record, choice);
    json report = {{"store", status == STATUS_OK
                                 ? json(kStateStorePath)
                                 : json(std::string("none: ") + boot::strerror(status))},
                   {"tries", tries}};
    if (hasRecord) {
        report["record"] = {
            {"sequence", record.sequence},
            {"good", state_reference(record, STATE_STORE_GOOD, record.good, names)},
            {"trial", state_reference(record, STATE_STORE_TRIAL, record.trial, names)},
            {"tries_taken", record.tries_taken},
            {"once", state_reference(record, STATE_STORE_ONCE, record.once, names)},
            {"kept", state_reference(record, STATE_STORE_KEPT, record.kept, names)}};
    } else {
        report["record"] = nullptr;
    }
    report["next_boot"] = {{"choice", state_choice_kind_name(choice.kind)},
                           {"state", names.NameOf(choice.state)},
                           {"why", choice_reason(choice, hasRecord, record, tries)}};
    if (choice.kind == STATE_CHOICE_TRIAL)
        report["next_boot"]["tries_left"] = choice.tries_left;
    return report;
}

// Reads the code as four characters, highest byte first: 0x41424344 gives "ABCD".
std::string type_code_text(uint32 type)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += (char)((type >> shift) & 0xff);
    return text;
}

// Two digits for each byte, high half first, so 0x0a becomes "0a" and the text is twice as long as
// the data. A size of 0 gives an empty text.
std::string hex_bytes(const uint8* data, int32 size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (int32 i = 0; i < size; i++) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0xf];
    }
    return text;
}

// One element of a field, as its type reads.
json decode_element(uint32 type, const void* data, int32 size)
{
    const uint8* bytes = static_cast<const uint8*>(data);
    // A type is trusted only when the size fits it; otherwise the break leads to the hex dump at
    // the end. An INT32 element of 2 bytes is thus shown as 4 hex digits, as is the data of any
    // type not listed.
    switch (type) {
    case KMESSAGE_TYPE_INT64:
        if (size == 8)
            return *reinterpret_cast<const int64*>(bytes);
        break;
    case KMESSAGE_TYPE_INT32:
        if (size == 4)
            return *reinterpret_cast<const int32*>(bytes);
        break;
    case KMESSAGE_TYPE_BOOL:
        if (size == 1)
            return bytes[0] != 0;
        break;
    case KMESSAGE_TYPE_STRING:
        // The terminator must be there and is left out of the result: 'a', 'b', 0 with size 3
        // gives "ab". Testing the size first keeps the index from becoming -1.
        if (size > 0 && bytes[size - 1] == '\0')
            return std::string(reinterpret_cast<const char*>(bytes), size - 1);
        break;
    }
    return hex_bytes(bytes, size);
}

json describe_message()
{
    json fields = json::array();
    // Also the cursor of the iteration: GetNextField moves on from the field it is given, so this
    // must stay outside the loop.
    VPrivate::KMessageField field;
    while (gBootVolume.GetNextField(&field) == STATUS_OK) {
        json values = json::array();
        for (int32 i = 0; i < field.CountElements(); i++) {
            int32 size;
            const void* data = field.ElementAt(i, &size);
            values.push_back(decode_element(field.TypeCode(), data, size));
        }
        // A single element is stored bare, while none or several stay an array. Readers of "value"
        // have to accept both.
        fields.push_back({{"name", field.Name()},
                          {"type", type_code_text(field.TypeCode())},
                          {"value", values.size() == 1 ? values[0] : values}});
    }
    return fields;
}

const char kLoaderPath[] = "EFI/BOOT/BOOTX64.EFI";

// The version text a loader's build puts into its image (the first line of
// its log): "Orvia boot loader " and a version, up to the terminating 0.
std::string loader_version_in(const std::string& image)
{
    static const char kPrefix[] = "Orvia boot loader ";
    const size_t kLongest = 200;
    for (size_t at = image.find(kPrefix); at != std::string::npos;
         at = image.find(kPrefix, at + 1)) {
        size_t start = at + strlen(kPrefix);
        size_t end = image.find('\0', start);
        if (start < image.size() && isdigit((unsigned char)image[start]) &&
            end != std::string::npos && end - at <= kLongest)
            return image.substr(at, end - at);
    }
    return "";
}

// The loader on an EFI system partition of the boot disk, and its version.
json describe_loader(host::HostVolumes& volumes)
{
    const off_t kLargestImage = 64 << 20;
    for (boot::Partition* partition : volumes.PublishedOn(volumes.Devices()[0])) {
        Directory* root = host::HostVolumes::RootOf(partition);
        if (root == nullptr)
            continue;
        int fd = boot::open_from(root, kLoaderPath, O_RDONLY);
        if (fd < 0)
            continue;
        std::string image;
        char buffer[65536];
        ssize_t bytes;
        while ((off_t)image.size() < kLargestImage &&
               (bytes = boot::read(fd, buffer, sizeof(buffer))) > 0)
            image.append(buffer, bytes);
        boot::close(fd);
        std::string version = loader_version_in(image);
        return {{"path", "/" + host::HostVolumes::VolumeNameOf(partition) + "/" + kLoaderPath},
                {"version", version.empty() ? "no version text found" : version}};
    }
    return nullptr;
}

// Why there is no boot volume: the search's own status says only that it
// found none, the candidates say why.
std::string no_volume_reason(const host::HostVolumes& volumes)
{
    if (volumes.BootStatus() != STATUS_ERROR)
        return boot::strerror(volumes.BootStatus());
    const std::vector<host::BootCandidate>& candidates = volumes.BootCandidates();
    if (candidates.empty())
        return "no partition of the disk may hold the boot volume";
    for (const host::BootCandidate& candidate : candidates) {
        if (candidate.outcome != BOOT_CANDIDATE_NOT_MOUNTED)
            return "no candidate is bootable";
    }
    return "no candidate holds a file system the loader knows";
}

json describe(host::HostVolumes& volumes, const std::vector<std::string>& images)
{
    BootVolume& volume = volumes.GetBootVolume();
    json report = {{"found", volume.IsValid()},
                   {"candidates", describe_candidates(volumes)},
                   {"loader", describe_loader(volumes)}};
    if (!volume.IsValid()) {
        report["status"] = no_volume_reason(volumes);
        return report;
    }

    boot::Partition* partition = nullptr;
    gRoot->GetPartitionFor(volume.RootDirectory(), &partition);
    Node* device = boot::get_node_from(partition->FD());
    for (size_t i = 0; i < volumes.Devices().size(); i++) {
        if (volumes.Devices()[i] == device)
            report["device"] = images[i];
    }
    report["partition_offset"] = partition->offset;
    report["volume_name"] = host::HostVolumes::VolumeNameOf(partition);
    report["packaged"] = volume.IsPackaged();
    report["states"] = describe_states(volumes);
    if (volume.IsPackaged()) {
        const char* package = volume.GetPackageVolumeState()->SystemPackage();
        report["system_package"] = package != nullptr ? package : "";
        report["safe_updates"] = describe_safe_updates(volumes);
    }
    report["register_status"] = boot::strerror(volumes.RegisterStatus());
    report["message"] = describe_message();
    return report;
}

std::string text_of(const json& value)
{
    return value.is_string() ? value.get<std::string>() : orvia_boot::json_text(value);
}

void print_safe_updates(const json& updates)
{
    if (updates.is_null())
        return;
    std::cout << "safe updates: store " << text_of(updates["store"]) << ", " << updates["tries"]
              << " tries\n";
    const json& record = updates["record"];
    if (record.is_null()) {
        std::cout << "  no record\n";
    } else {
        std::cout << "  record " << record["sequence"] << "\n";
        for (const char* key : {"good", "trial", "once", "kept"}) {
            if (record[key].is_null())
                continue;
            std::cout << "  " << key << ": " << text_of(record[key]);
            if (std::string(key) == "trial")
                std::cout << ", " << record["tries_taken"] << " tries taken";
            std::cout << "\n";
        }
    }
    const json& next = updates["next_boot"];
    std::cout << "  next boot: " << text_of(next["state"]) << " (" << text_of(next["choice"])
              << "): " << text_of(next["why"]) << "\n";
}

void print_text(const json& report)
{
    if (report["loader"].is_null())
        std::cout << "loader: none on the boot disk (no " << kLoaderPath << ")\n";
    else
        std::cout << "loader: " << text_of(report["loader"]["path"]) << ": "
                  << text_of(report["loader"]["version"]) << "\n";
    if (!report["found"].get<bool>())
        std::cout << "boot volume: none (" << text_of(report["status"]) << ")\n";
    else
        std::cout << "boot volume: " << text_of(report["volume_name"]) << "\n"
                  << "device: " << text_of(report["device"]) << "\n"
                  << "partition offset: " << report["partition_offset"] << "\n";

    std::cout << "candidates:\n";
    for (const json& candidate : report["candidates"]) {
        std::cout << "  offset " << candidate["offset"] << "  size " << candidate["size"];
        if (!candidate["type"].get<std::string>().empty())
            std::cout << "  type " << text_of(candidate["type"]);
        std::cout << ": " << text_of(candidate["outcome"]);
        if (candidate.contains("reason"))
            std::cout << " (" << text_of(candidate["reason"]) << ")";
        std::cout << "\n";
    }
    if (!report["found"].get<bool>())
        return;

    std::cout << "packaged: " << (report["packaged"].get<bool>() ? "yes" : "no") << "\n";
    if (report["packaged"].get<bool>()) {
        std::cout << "package states:\n";
        for (const json& state : report["states"]) {
            std::cout << "  " << text_of(state["display_name"]);
            if (!state["name"].get<std::string>().empty())
                std::cout << "  (" << text_of(state["name"]) << ")";
            std::cout << "  " << text_of(state["system_package"])
                      << (state["in_use"].get<bool>() ? "  in use" : "") << "  "
                      << (state["bootable"].get<bool>()
                              ? "bootable (" + text_of(state["kernel"]) + ")"
                              : "not bootable: " + text_of(state["why"]))
                      << "\n";
        }
        std::cout << "system package: " << text_of(report["system_package"]) << "\n";
        print_safe_updates(report["safe_updates"]);
    }
    std::cout << "boot volume message:\n";
    for (const json& field : report["message"])
        std::cout << "  " << text_of(field["name"]) << "  " << text_of(field["type"]) << "  "
                  << text_of(field["value"]) << "\n";
}

void run_volume(const VolumeCommandOptions& options)
{
    host::HostVolumes& volumes = orvia_boot::open_images(options.images, options.volume);
    if (!options.state.empty())
        orvia_boot::use_state(volumes, options.state);
    volumes.Register();
    json report = describe(volumes, options.images);
    if (options.json)
        std::cout << orvia_boot::json_text(report, 2) << "\n";
    else
        print_text(report);
    if (!report["found"].get<bool>())
        throw CLI::RuntimeError(1);
}

orvia_boot::RegisterCommand sRegister([](CLI::App& app) {
    auto options = std::make_shared<VolumeCommandOptions>();
    CLI::App* command = app.add_subcommand(
        "volume", "Show the boot volume the loader picks, its candidates and package states");
    command->add_option("images", options->images, "Disk image files, boot disk first")->required();
    command->add_flag("--json", options->json, "Print one JSON document");
    command->add_option(
        "--state", options->state,
        "Use this older package state (its name, with or without state_), as the boot "
        "menu can");
    orvia_boot::add_volume_options(command, options->volume);
    command->callback([options]() { run_volume(*options); });
});

} // namespace
