#include "SimulatedBoot.h"

#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "checks/HandOffChecks.h"
#include "firmware/KernelEntry.h"
#include "firmware/Machine.h"
#include "host/EnteredKernel.h"
#include "host/HostUserMenu.h"
#include "host/ImageFile.h"
#include "host/LoaderMemory.h"
#include "loader/BootVolumeMessage.h"
#include "loader/RootFileSystem.h"
#include "loader/elf.h"
#include "loader/kernel_args.h"
#include "loader/load_kernel.h"
#include "loader/platform.h"
#include "loader/read_errors.h"
#include "platform/efi/mmu.h"
#include "platform/efi/start.h"
#include "support/TestSupport.h"

namespace test
{

namespace
{

using nlohmann::json;

std::vector<std::string> sMenuActions;
json sMenuHadVolume = json::array();
json sMenuBootable = json::array();
json sMenuVolumes = json::array();

// What is_bootable says of every mounted volume, by name; and the bootable
// ones' names in the order the menu lists them.
void record_volumes()
{
    json bootable = json::object();
    json listed = json::array();
    void* cookie;
    if (gRoot->Open(&cookie, O_RDONLY) == STATUS_OK) {
        Node* volume;
        while (gRoot->GetNextNode(cookie, &volume) == STATUS_OK) {
            char name[256];
            if (volume->GetName(name, sizeof(name)) != STATUS_OK)
                continue;
            bootable[name] = is_bootable((Directory*)volume);
            if (bootable[name])
                listed.push_back(name);
        }
        gRoot->Close(cookie);
    }
    sMenuBootable.push_back(bootable);
    sMenuVolumes.push_back(listed);
}

status_t run_menu_action(BootVolume& volume, PathBlocklist& blocklist)
{
    size_t call = std::min(sMenuHadVolume.size(), sMenuActions.size() - 1);
    const std::string& action = sMenuActions[call];
    sMenuHadVolume.push_back(volume.IsValid());
    record_volumes();
    if (action == "fail")
        return STATUS_ERROR;
    if (action.rfind("choose:", 0) == 0) {
        Node* node = gRoot->LookupDontTraverse(action.substr(7).c_str());
        if (node == nullptr)
            return STATUS_ENTRY_NOT_FOUND;
        status_t status = volume.SetTo((Directory*)node);
        node->Release();
        return status;
    }
    if (action.rfind("block:", 0) == 0)
        blocklist.Add(action.substr(6).c_str());
    return STATUS_OK;
}

// After the hand-off the record's pointers hold kernel addresses; the loader
// still reaches the same bytes through its own translation.
template <typename Type>
Type* loader_pointer(const KernelPointer<Type>& pointer, bool converted)
{
    // Before the hand-off the pointer can be used directly, and address 0 needs no translation.
    if (!converted || pointer.Get() == 0)
        return pointer.Pointer();
    void* address = nullptr;
    if (platform_kernel_address_to_bootloader_address(pointer.Get(), &address) != STATUS_OK)
        return nullptr;
    return (Type*)address;
}

// Every check of the test kernel over the state it was entered in: name ->
// "ok: ..." or "FAILED: ...".
json run_checks(sim::Machine& machine, const sim::KernelEntry& entry)
{
    test_kernel::CheckResults report;
    test_kernel::ImageFile kernelImage;
    test_kernel::HandOffExpectations expected;
    std::string error;
    if (!test_kernel::test_kernel_expectations(ORVIA_BINARY_DIR, &kernelImage, &expected, &error))
        return error;
    test_kernel::check_entered_kernel(machine, entry, expected, report);
    return report.results;
}

json ranges(const address_range* ranges, uint32 count)
{
    json list = json::array();
    for (uint32 i = 0; i < count; i++)
        list.push_back({uint64(ranges[i].start), uint64(ranges[i].size)});
    return list;
}

json image_record(preloaded_image* image, bool converted)
{
    const char* name = loader_pointer(image->name, converted);
    const preloaded_elf64_image* elf = static_cast<const preloaded_elf64_image*>(image);
    // Copies: the record is packed.
    return json::array({name != nullptr ? name : "", uint64(elf->text_region.start),
                        uint64(elf->text_region.size), uint64(elf->data_region.start),
                        uint64(elf->data_region.size), uint64(elf->debug_symbol_count)});
}

json record(sim::Machine& machine, bool converted)
{
    json result = json::object();
    json images = json::array();
    if (preloaded_image* kernel = loader_pointer(gKernelArgs.kernel_image, converted))
        images.push_back(image_record(kernel, converted));
    for (preloaded_image* module = loader_pointer(gKernelArgs.preloaded_images, converted);
         module != nullptr; module = loader_pointer(module->next, converted))
        images.push_back(image_record(module, converted));
    result["images"] = images;
    json settings = json::array();
    for (driver_settings_entry* entry = loader_pointer(gKernelArgs.driver_settings_list, converted);
         entry != nullptr; entry = loader_pointer(entry->next, converted)) {
        const char* text = loader_pointer(entry->buffer, converted);
        settings.push_back({std::string(entry->name),
                            text != nullptr ? std::string(text, uint32(entry->size)) : ""});
    }
    result["settings"] = settings;
    result["kernel_args_ranges"] =
        ranges(gKernelArgs.kernel_args_ranges, gKernelArgs.kernel_args_range_count);
    result["virtual_allocated"] =
        ranges(gKernelArgs.virtual_allocated, gKernelArgs.virtual_allocated_count);
    json regions = json::array();
    mmu_for_each_kernel_region(
        [](uint64 kernelAddress, addr_t, uint64 size, void* data) {
            ((json*)data)->push_back({kernelAddress, size});
        },
        &regions);
    result["regions"] = regions;
    result["next_kernel_address"] = get_current_virtual_address();
    uint64_t pages = 0;
    for (const efi_memory_descriptor& descriptor : machine.GetFirmware().MemoryMap()) {
        if (descriptor.Type == EfiLoaderData)
            pages += descriptor.NumberOfPages;
    }
    result["loader_pages"] = pages;
    return result;
}

json collect(sim::Machine& machine, json result, bool converted)
{
    size_t logSize = 0;
    const char* log = platform_debug_get_log_buffer(&logSize);
    result["log"] = std::string(log, strnlen(log, logSize));
    result["screen"] = machine.Console().Text();
    result["read_errors"] = read_errors_errors();
    result["read_retries"] = read_errors_retries();
    const char* readError = read_errors_text();
    result["read_error"] = readError != nullptr ? json(readError) : json(nullptr);
    result["menu_calls"] = sMenuHadVolume.size();
    result["menu_had_volume"] = sMenuHadVolume;
    result["menu_bootable"] = sMenuBootable;
    result["menu_volumes"] = sMenuVolumes;
    result["args_size"] = (uint32)gKernelArgs.args_size;
    result["args_version"] = (uint32)gKernelArgs.args_version;
    result["microcode_size"] = (uint32)gKernelArgs.microcode_size;
    result["frame_buffer_enabled"] = (uint32)gKernelArgs.frame_buffer_enabled;

    preloaded_image* kernel = loader_pointer(gKernelArgs.kernel_image, converted);
    const char* kernelName = kernel != nullptr ? loader_pointer(kernel->name, converted) : nullptr;
    result["kernel"] = kernelName != nullptr ? kernelName : "";
    json modules = json::array();
    for (preloaded_image* module = loader_pointer(gKernelArgs.preloaded_images, converted);
         module != nullptr; module = loader_pointer(module->next, converted)) {
        const char* name = loader_pointer(module->name, converted);
        modules.insert(modules.begin(), name != nullptr ? name : "");
    }
    result["modules"] = modules;
    json settings = json::array();
    for (driver_settings_entry* entry = loader_pointer(gKernelArgs.driver_settings_list, converted);
         entry != nullptr; entry = loader_pointer(entry->next, converted))
        settings.push_back(entry->name);
    result["settings"] = settings;

    // The kernel's view of the address: its alignment is what the kernel sees.
    const uint64 messageAddress = gKernelArgs.boot_volume_message.Get();
    const uint8* message = (const uint8*)loader_pointer(gKernelArgs.boot_volume_message, converted);
    const int32 size = gKernelArgs.boot_volume_message_size;
    result["message_aligned"] = message != nullptr && messageAddress % 8 == 0;
    result["message_size"] = size;
    result["message_copied"] = message != nullptr && size == gBootVolume.ContentSize() &&
                               memcmp(message, gBootVolume.Buffer(), size) == 0;
    result["packaged"] = gBootVolume.GetBool("packaged", false);
    result["record"] = record(machine, converted);
    return result;
}

json boot(const BootSetup& setup)
{
    sim::MachineOptions options;
    if (setup.graphics)
        options.graphics_modes = {{1024, 768}};
    sim::Machine machine(options);
    memset(&gKernelArgs, 0, sizeof(gKernelArgs));
    for (const std::string& disk : setup.disks) {
        sim::DiskOptions options{disk};
        if (disk == setup.disks.front())
            options.read_faults = setup.readFaults;
        options.read_microseconds_per_kib = setup.readMicrosecondsPerKiB;
        options.writable = setup.writable;
        machine.GetDisks().Add(options);
    }
    sMenuActions = setup.menu;
    host::set_user_menu_hook(run_menu_action);
    if (setup.showMenu)
        machine.Console().PushKey(u' ');
    if (setup.textConsole)
        machine.Console().PushScanCode(SCAN_ESC);
    for (const BootSetup::Key& key : setup.keys) {
        if (key.at == 0)
            machine.Console().PushKey(key.character, key.scanCode);
        else
            machine.Console().PushKeyAt(key.at, key.character, key.scanCode);
    }

    json halt = {{"started", false}, {"returned", false}};
    try {
        if (setup.fromShell)
            efi_main(machine.GetFirmware().ImageHandle(), machine.GetFirmware().SystemTable());
        else
            machine.StartLoader();
        halt["returned"] = true;
    } catch (const sim::KernelEntered& entered) {
        halt["started"] = true;
        json result = collect(machine, halt, true);
        result["checks"] = run_checks(machine, entered.boot_cpu);
        return result;
    } catch (const sim::MachineHalted& halted) {
        halt["halt"] = halted.reason;
    }
    return collect(machine, halt, false);
}

} // namespace

json simulate_boot(const BootSetup& setup)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return json{{"error", "no pipe"}};
    pid_t child = fork();
    if (child == 0) {
        // The child only writes and the parent only reads, so each closes the other end.
        close(pipeEnds[0]);
        std::string report;
        try {
            report = boot(setup).dump();
        } catch (const std::exception& error) {
            report = json{{"error", error.what()}}.dump();
        }
        // write may take only part of a long report; the loop continues after the bytes already
        // accepted.
        for (size_t written = 0; written < report.size();) {
            ssize_t count = write(pipeEnds[1], report.data() + written, report.size() - written);
            if (count <= 0)
                break;
            written += count;
        }
        // Leaves without the exit handlers and stream flushing inherited from the test process,
        // which would otherwise run twice.
        _exit(0);
    }
    // While the parent held a write end, its read loop would not see the end of the report.
    close(pipeEnds[1]);
    std::string report;
    char buffer[65536];
    ssize_t count;
    // Reads everything before waiting. In the other order, a report larger than the pipe's buffer
    // would block the child in write and the parent in waitpid.
    while ((count = read(pipeEnds[0], buffer, sizeof(buffer))) > 0)
        report.append(buffer, count);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A crash of the loader shows up here as an error result, and the test process survives it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.empty())
        return json{{"error", "the boot's process ended with status " + std::to_string(status)}};
    return json::parse(report);
}

bool make_disk(const std::string& disk, const std::string& tree, const std::string& options)
{
    return run(tool_path("orvia-mkdisk") + " -o " + disk + " " + options + " " + tree +
               " >/dev/null");
}

} // namespace test
