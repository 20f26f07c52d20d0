// What the kernel is handed, read after the simulated machine entered it.
#include "hand_off_report.h"

#include <string.h>
#include <unistd.h>

#include <string>

#include "checks/HandOffChecks.h"
#include "host/ArenaMemory.h"
#include "host/EnteredKernel.h"
#include "host/ImageFile.h"
#include "loader/boot_phases.h"
#include "loader/heap.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "loader/preloaded_image.h"
#include "platform/efi/memory_usage.h"

namespace orvia_boot
{

using json = report_json;

namespace
{

// The checks' lines in the order they ran.
class OrderedChecks : public test_kernel::CheckReport
{
public:
    // The JSON takes its own copies of both strings, so the caller's buffers may be reused after
    // the call.
    void Report(const char* check, bool passed, const char* detail) override
    {
        lines.push_back({{"check", check}, {"ok", passed}, {"detail", detail}});
    }
    json lines = json::array();
};

// The build directory the tool sits in, where the test kernel is.
std::string program_directory()
{
    char path[4096];
    // readlink() does not terminate the text, so the string below is built from the returned
    // length.
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    // If the link cannot be read, the current directory is used instead.
    if (length <= 0)
        return ".";
    std::string directory(path, length);
    // Cuts the program's name: "/build/orvia-boot" gives "/build".
    return directory.substr(0, directory.rfind('/'));
}

// The loader's view of a kernel address the record holds after the hand-off.
template <typename Type>
const Type* loader_view(const KernelPointer<Type>& pointer)
{
    // A null pointer and an address the loader cannot translate both give nullptr. Callers need a
    // single test for them, and the list walks below end on either.
    void* address = nullptr;
    if (pointer.Get() == 0 ||
        platform_kernel_address_to_bootloader_address(pointer.Get(), &address) != STATUS_OK)
        return nullptr;
    return (const Type*)address;
}

// Bounded by the array's capacity as well as by the count in the record, so a count above the
// maximum does not read past the array. With a count of 40 and a maximum of 32, 32 ranges are
// listed.
json ranges(const address_range* list, uint32 count, uint32 max)
{
    json result = json::array();
    for (uint32 i = 0; i < count && i < max; i++)
        result.push_back({{"start", hex(list[i].start)}, {"size", hex(list[i].size)}});
    return result;
}

json pointer(uint64 address, const std::string& what)
{
    return {{"address", hex(address)}, {"points_to", address != 0 ? what : "nothing"}};
}

json describe_image(const preloaded_image* image)
{
    // The record is read as its 64-bit ELF form, which holds the regions and the ELF header, so
    // callers must pass images of that kind.
    const preloaded_elf64_image* elf = (const preloaded_elf64_image*)image;
    // The name is itself a kernel pointer inside the record and has to be translated too; when
    // that fails the name is shown as empty.
    const char* name = loader_view(image->name);
    return {
        {"name", name != nullptr ? name : ""},
        {"text", {{"start", hex(elf->text_region.start)}, {"size", hex(elf->text_region.size)}}},
        {"data", {{"start", hex(elf->data_region.start)}, {"size", hex(elf->data_region.size)}}},
        {"entry", hex(elf->elf_header.e_entry)},
        {"dynamic_section",
         {{"start", hex(image->dynamic_section.start)},
          {"size", hex(image->dynamic_section.size)}}},
        {"symbols", (uint32)image->debug_symbol_count}};
}

// Every field in the record's order; the counts go with their range lists.
json describe_kernel_args(const kernel_args& args)
{
    // The order of these assignments is the order in the report, because the JSON type keeps
    // insertion order; a new field belongs at its place in the record. The unary plus passes a
    // temporary value instead of the field itself, and turns bool or 8-bit fields into plain
    // numbers.
    json fields = json::object();
    fields["args_size"] = +args.args_size;
    fields["args_version"] = +args.args_version;
    fields["kernel_image"] = pointer(args.kernel_image.Get(), "the kernel's image record");
    fields["preloaded_images"] = pointer(args.preloaded_images.Get(), "the first module's record");
    fields["physical_memory"] =
        ranges(args.physical_memory, args.physical_memory_count, MAX_PHYSICAL_MEMORY_RANGE);
    fields["physical_allocated"] = ranges(args.physical_allocated, args.physical_allocated_count,
                                          MAX_PHYSICAL_ALLOCATED_RANGE);
    fields["virtual_allocated"] =
        ranges(args.virtual_allocated, args.virtual_allocated_count, MAX_VIRTUAL_ALLOCATED_RANGE);
    fields["kernel_args_ranges"] =
        ranges(args.kernel_args_ranges, args.kernel_args_range_count, MAX_KERNEL_ARGS_RANGE);
    fields["ignored_physical_memory"] = hex(args.ignored_physical_memory);
    fields["num_cpus"] = +args.num_cpus;
    // The stacks have no count of their own, so the number of processors serves as one.
    fields["cpu_kernel_stacks"] = ranges(args.cpu_kernel_stacks, args.num_cpus, MAX_BOOT_CPUS);
    fields["boot_volume_message"] =
        pointer(args.boot_volume_message.Get(), "the boot volume's message");
    fields["boot_volume_message_size"] = +args.boot_volume_message_size;
    fields["driver_settings_list"] =
        pointer(args.driver_settings_list.Get(), "the first driver settings entry");
    fields["frame_buffer_start"] = hex(args.frame_buffer_start);
    fields["frame_buffer_size"] = hex(args.frame_buffer_size);
    fields["frame_buffer_bytes_per_row"] = +args.frame_buffer_bytes_per_row;
    fields["frame_buffer_width"] = +args.frame_buffer_width;
    fields["frame_buffer_height"] = +args.frame_buffer_height;
    fields["frame_buffer_depth"] = +args.frame_buffer_depth;
    fields["frame_buffer_enabled"] = +args.frame_buffer_enabled;
    fields["video_table"] = pointer(args.video_table.Get(), "the video mode table");
    fields["video_table_count"] = +args.video_table_count;
    fields["video_info"] = pointer(args.video_info.Get(), "the video information");
    fields["debug_log"] = pointer(args.debug_log.Get(), "the loader's log");
    fields["debug_log_size"] = +args.debug_log_size;
    fields["save_previous_syslog"] = +args.save_previous_syslog;
    fields["debug_syslog_enabled"] = +args.debug_syslog_enabled;
    json ports = json::array();
    // Every slot of the array is listed, with zero for one that holds zero, so the position in the
    // list is the index in the record.
    for (size_t i = 0; i < sizeof(args.serial_ports) / sizeof(args.serial_ports[0]); i++)
        ports.push_back(hex(args.serial_ports[i]));
    fields["serial_ports"] = ports;
    fields["platform_flags"] = hex(args.platform_flags);
    fields["time_conversion_factor"] = +args.time_conversion_factor;
    fields["cpu_clock_speed"] = +args.cpu_clock_speed;
    fields["page_directory_physical"] = hex(args.page_directory_physical);
    fields["page_directory_virtual"] = hex(args.page_directory_virtual);
    fields["virtual_end"] = hex(args.virtual_end);
    fields["apic_time_conversion_factor"] = +args.apic_time_conversion_factor;
    fields["apic_physical"] = hex(args.apic_physical);
    fields["apic"] = pointer(args.apic.Get(), "the local APIC's registers");
    fields["ioapic_physical"] = hex(args.ioapic_physical);
    json apicIds = json::array();
    json apicVersions = json::array();
    // The two arrays are filled in step, so that the same position in both lists belongs to the
    // same processor.
    for (uint32 cpu = 0; cpu < args.num_cpus && cpu < MAX_BOOT_CPUS; cpu++) {
        apicIds.push_back(+args.cpu_apic_id[cpu]);
        apicVersions.push_back(hex(args.cpu_apic_version[cpu]));
    }
    fields["cpu_apic_id"] = apicIds;
    fields["cpu_apic_version"] = apicVersions;
    fields["hpet_physical"] = hex(args.hpet_physical);
    fields["hpet"] = pointer(args.hpet.Get(), "the HPET's registers");
    fields["acpi_root"] = hex(args.acpi_root);
    fields["boot_splash"] = pointer(args.boot_splash.Get(), "the boot splash");
    fields["microcode"] = pointer(args.microcode.Get(), "the processor's microcode update");
    fields["microcode_size"] = +args.microcode_size;
    return fields;
}

} // namespace

std::string hex(uint64 value)
{
    // The longest result is "0x", 16 digits and the null, 19 bytes in all. 255 gives "0xff",
    // without leading zeros.
    char text[24];
    snprintf(text, sizeof(text), "0x%llx", (unsigned long long)value);
    return text;
}

std::string hex_bytes(const uint8* data, size_t size, const char* separator)
{
    std::string text;
    // Room for two digits and the null. The separator goes before each byte but the first, so the
    // bytes 10 and 255 with a space give "0a ff", and no data gives an empty string.
    char byte[3];
    for (size_t i = 0; i < size; i++) {
        snprintf(byte, sizeof(byte), "%02x", data[i]);
        if (i > 0)
            text += separator;
        text += byte;
    }
    return text;
}

json describe_hand_off(sim::Machine& machine, const sim::KernelEntry& entry,
                       const LoadedKernel& kernel)
{
    json report;
    report["kernel_args"] = describe_kernel_args(gKernelArgs);
    if (const preloaded_image* kernel = loader_view(gKernelArgs.kernel_image))
        report["kernel"] = describe_image(kernel);
    json modules = json::array();
    for (const preloaded_image* module = loader_view(gKernelArgs.preloaded_images);
         module != nullptr; module = loader_view(module->next))
        modules.push_back(describe_image(module));
    report["modules"] = modules;
    json settings = json::array();
    for (const driver_settings_entry* entry = loader_view(gKernelArgs.driver_settings_list);
         entry != nullptr; entry = loader_view(entry->next)) {
        const char* text = loader_view(entry->buffer);
        settings.push_back({{"name", std::string(entry->name, strnlen(entry->name, 32))},
                            {"text", text != nullptr ? std::string(text, entry->size) : ""}});
    }
    report["driver_settings"] = settings;
    const uint8* message = (const uint8*)loader_view(gKernelArgs.boot_volume_message);
    report["boot_volume_message_bytes"] =
        message != nullptr ? hex_bytes(message, gKernelArgs.boot_volume_message_size, "") : "";
    json processors = json::array();
    for (uint32 cpu = 0; cpu < gKernelArgs.num_cpus && cpu < MAX_BOOT_CPUS; cpu++) {
        const address_range& stack = gKernelArgs.cpu_kernel_stacks[cpu];
        processors.push_back({{"index", cpu},
                              {"apic_id", (uint32)gKernelArgs.cpu_apic_id[cpu]},
                              {"stack", {{"start", hex(stack.start)}, {"size", hex(stack.size)}}}});
    }
    report["processors"] = processors;
    test_kernel::ArenaMemory physical(machine.Memory());
    test_kernel::PageTableMemory kernelView(physical, entry.page_table);
    report["boot_volume_message"] = describe_boot_volume_message(
        kernelView, gKernelArgs.boot_volume_message.Get(), gKernelArgs.boot_volume_message_size);
    report["page_tables"] = describe_page_tables(machine, entry.page_table);
    report["entry"] = {{"address", hex(entry.entry)},
                       {"kernel_args", pointer(entry.kernel_args, "the kernel_args record")},
                       {"stack_top", hex(entry.stack_top)},
                       {"page_table", hex(entry.page_table)}};

    // What the record says is checked against the file the loader read.
    std::string name = kernel.path.substr(kernel.path.rfind('/') + 1);
    test_kernel::ImageFile image;
    test_kernel::HandOffExpectations expected;
    bool testKernel = false;
    std::string error;
    bool known = kernel.opened &&
                 test_kernel::loaded_kernel_expectations(program_directory(), name, kernel.file,
                                                         &image, &expected, &testKernel, &error);
    report["kernel_file"] = {
        {"path", kernel.path}, {"size", kernel.file.size()}, {"test_kernel", testKernel}};
    OrderedChecks checks;
    bool passed = known && test_kernel::check_entered_kernel(machine, entry, expected, checks);
    report["checks"] = checks.lines;
    if (!kernel.opened)
        error = "the loader opened no kernel file";
    report["verdict"] = !known ? "no checks: " + error : passed ? "PASS" : "FAIL";
    return report;
}

json describe_boot_phases()
{
    boot_phase_time times[BOOT_PHASE_COUNT];
    // The array has room for every phase, but only the first count entries are filled in.
    int count = boot_phases_get_times(times);
    json phases = json::array();
    for (int i = 0; i < count; i++) {
        phases.push_back({{"phase", times[i].name},
                          {"ms", times[i].duration / 1000.0},
                          {"at_ms", times[i].since_start / 1000.0}});
    }
    return phases;
}

json describe_peak_memory()
{
    heap_usage heap = heap_get_usage();
    firmware_page_usage usage[EfiMaxMemoryType];
    int count = memory_usage_get_pages(usage);
    json types = json::array();
    for (int i = 0; i < count; i++) {
        types.push_back({{"type", memory_usage_type_name(usage[i].type)},
                         {"at_most", usage[i].peak_pages},
                         {"held_at_end", usage[i].pages}});
    }
    return {{"heap_high_water_mark", heap.high_water_mark},
            {"heap_size", heap.size},
            {"firmware_pages_at_most", memory_usage_peak_pages()},
            {"firmware_pages", types}};
}

json describe_memory(uint64 requested, uint64 backed, uint64 describedAbove4G)
{
    return {{"requested", requested}, {"backed", backed}, {"described_above_4g", describedAbove4G}};
}

} // namespace orvia_boot
