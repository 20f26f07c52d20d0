#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "support/FakeHandOff.h"

using test::FakeHandOff;

namespace
{

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST(HandOffChecks, CorrectHandOffPasses)
{
    FakeHandOff handOff;
    EXPECT_EQ(handOff.FailedChecks(), std::vector<std::string>()) << joined(handOff.lastDetails);
    // One detail is kept per check, passed or not, so a check that never ran cannot go unnoticed.
    EXPECT_EQ(handOff.lastDetails.size(), test_kernel::kCheckCount);
}

TEST(HandOffChecks, UnreadableKernelArgsFailEveryCheck)
{
    FakeHandOff handOff;
    // The returned list is dropped; the call is made for what it leaves in the hand-off. The
    // address is replaced afterwards, so run_hand_off_checks() sees the unreadable one.
    handOff.FailedChecks();
    handOff.state.kernelArgs = 0xFFFFFFFFBFFFF000ULL;
    test_kernel::PageTableMemory memory(handOff.physical, handOff.pml4);
    class Count : public test_kernel::CheckReport
    {
    public:
        // Adds 1 for a failed check and 0 for a passed one.
        void Report(const char*, bool passed, const char*) override { failed += !passed; }
        uint32 failed = 0;
    } report;
    EXPECT_FALSE(test_kernel::run_hand_off_checks(memory, handOff.state, handOff.expected, report));
    // Unreadable arguments must not end the run early: each check still reports, as failed.
    EXPECT_EQ(report.failed, test_kernel::kCheckCount);
}

// The message after the menu chose an older state of a packaged volume.
TEST(HandOffChecks, MessageOfAStateChosenInTheMenuPasses)
{
    FakeHandOff handOff;
    handOff.expected.packaged = test_kernel::PACKAGED_YES;
    handOff.SetBootVolumeMessage(true, true, [](VPrivate::KMessage& message) {
        message.AddString("packages state", "state_2024-05-01_12:00:00");
        message.SetBool("user selected", true);
    });
    EXPECT_EQ(handOff.FailedChecks(), std::vector<std::string>()) << joined(handOff.lastDetails);
    EXPECT_NE(
        joined(handOff.lastDetails).find("state state_2024-05-01_12:00:00, chosen in the menu"),
        std::string::npos)
        << joined(handOff.lastDetails);
}

// The message after the latest state ran out of tries and an older one
// booted instead.
TEST(HandOffChecks, MessageOfAFallbackPasses)
{
    FakeHandOff handOff;
    handOff.expected.packaged = test_kernel::PACKAGED_YES;
    handOff.SetBootVolumeMessage(true, true, [](VPrivate::KMessage& message) {
        message.SetBool("state fallback", true);
        message.AddString("state fallback from", "latest");
        message.AddString("packages state", "state_1");
    });
    EXPECT_EQ(handOff.FailedChecks(), std::vector<std::string>()) << joined(handOff.lastDetails);
    EXPECT_NE(joined(handOff.lastDetails).find("state state_1, fell back from latest"),
              std::string::npos)
        << joined(handOff.lastDetails);
}

// The same hand-off with the built kernel and modules in it: what the test
// kernel will find when booted from it (see the QEMU test).
TEST(HandOffChecks, HandOffWithTheBuiltImagesPasses)
{
    FakeHandOff handOff(std::string(ORVIA_BINARY_DIR) + "/test-kernel");
    EXPECT_EQ(handOff.FailedChecks(), std::vector<std::string>()) << joined(handOff.lastDetails);
}

struct Broken {
    // Also becomes the test's name, so two entries may not differ in punctuation alone.
    const char* what;
    // Must equal the name the check reports, and it is the only one allowed to fail.
    const char* failingCheck;
    std::function<void(FakeHandOff&)> breakIt;
};

// Reads a copy of the object at a virtual address, changes it and writes the whole of it back.
// Callers must name Type, because it cannot be deduced from a lambda passed as std::function.
template <typename Type>
void patch(FakeHandOff& handOff, uint64 address, const std::function<void(Type&)>& change)
{
    Type value = handOff.Read<Type>(address);
    change(value);
    handOff.Write(address, value);
}

// Fixes the type for patch(), so callers can pass lambdas taking auto&. `record` is the address of
// an image record, the kernel's or a module's.
void patch_image(FakeHandOff& handOff, uint64 record,
                 const std::function<void(preloaded_elf64_image&)>& change)
{
    patch<preloaded_elf64_image>(handOff, record, change);
}

// The loader's usual boot-volume message of a volume that is packaged or
// not, as the checks expect, and what `more` adds to it.
std::function<void(FakeHandOff&)> message_with(bool packaged,
                                               std::function<void(VPrivate::KMessage&)> more)
{
    return [=](FakeHandOff& h) {
        h.expected.packaged = packaged ? test_kernel::PACKAGED_YES : test_kernel::PACKAGED_NO;
        h.SetBootVolumeMessage(true, packaged, more);
    };
}

const Broken kBroken[] = {
    {"args_size with microcode but no microcode", "kernel arguments",
     [](FakeHandOff& h) { h.args.args_size = sizeof(kernel_args); }},
    {"args_version", "kernel arguments", [](FakeHandOff& h) { h.args.args_version = 2; }},
    {"a reserved byte set", "kernel arguments", [](FakeHandOff& h) { h.args.reserved_c10[7] = 1; }},
    {"serial port not in legacy mode", "kernel arguments",
     [](FakeHandOff& h) { h.args.serial_ports[0] = 0; }},
    {"in-memory syslog left on", "kernel arguments",
     [](FakeHandOff& h) { h.args.debug_syslog_enabled = 1; }},
    {"log without the greeting", "debug log",
     [](FakeHandOff& h) { h.Write(h.debugLog + 18, "Welcome to the Orvia boot loader?", 33); }},
    {"no log", "debug log", [](FakeHandOff& h) { h.args.debug_log.SetTo(0); }},
    {"kernel entry moved", "kernel image",
     [](FakeHandOff& h) {
         patch_image(h, h.kernel.record, [](auto& image) { image.elf_header.e_entry += 4; });
     }},
    {"kernel name", "kernel image",
     [](FakeHandOff& h) {
         h.Write(h.Read<preloaded_elf64_image>(h.kernel.record).name.Get(), "kernel_x86", 11);
     }},
    {"kernel symbols pointer", "kernel image",
     [](FakeHandOff& h) {
         patch_image(h, h.kernel.record,
                     [](auto& image) { image.symbols.SetTo(image.symbols.Get() + 24); });
     }},
    {"kernel text bytes not the image's", "kernel image",
     [](FakeHandOff& h) { h.Write(h.kernel.textStart + 3, (uint8)0xcc); }},
    {"kernel RELATIVE slot", "kernel image",
     [](FakeHandOff& h) { h.Write(h.kernel.slots[8], (uint64)0); }},
    {"kernel PC32 slot", "kernel image",
     [](FakeHandOff& h) { h.Write(h.kernel.slots[2], (uint32)0); }},
    {"kernel JUMP_SLOT slot", "kernel image",
     [](FakeHandOff& h) { h.Write(h.kernel.slots[7], (uint64)1); }},
    {"kernel string table unterminated", "kernel image",
     [](FakeHandOff& h) {
         h.Write(h.kernel.stringTable + h.kernel.stringTableSize - 1, (uint8)'x');
     }},
    {"kernel text and data deltas differ", "kernel image",
     [](FakeHandOff& h) {
         patch_image(h, h.kernel.record, [](auto& image) { image.data_region.delta += 0x1000; });
     }},
    {"a module missing from the list", "modules",
     [](FakeHandOff& h) { h.args.preloaded_images.SetTo(h.modules[0].record); }},
    {"a module listed twice, with one inode and one name", "modules",
     [](FakeHandOff& h) {
         uint64 name = h.Read<preloaded_elf64_image>(h.modules[0].record).name.Get();
         patch_image(h, h.modules[1].record, [&](auto& image) {
             image.inode = 100;
             image.name.SetTo(name);
         });
     }},
    {"module relocation table outside the module", "modules",
     [](FakeHandOff& h) {
         Elf64_Dyn rela = {DT_RELA, 0x100000};
         h.Write(h.modules[0].dataStart + sizeof(Elf64_Dyn), rela);
     }},
    {"module recorded as relocated but not relocated", "modules",
     [](FakeHandOff& h) {
         patch_image(h, h.modules[1].record,
                     [](auto& image) { FakeHandOff::SetRelocationFields(image); });
     }},
    {"module not relocated with a relocation table", "modules",
     [](FakeHandOff& h) {
         patch_image(h, h.modules[1].record, [](auto& image) { image.rela_length = 0xa5a5; });
     }},
    {"module region id set", "modules",
     [](FakeHandOff& h) {
         patch_image(h, h.modules[1].record, [](auto& image) { image.data_region.id = -1; });
     }},
    {"kernel byte after the inode set", "kernel image",
     [](FakeHandOff& h) {
         patch_image(h, h.kernel.record, [](auto& image) { image.reserved_39[4] = 0xa5; });
     }},
    {"module list loops", "modules",
     [](FakeHandOff& h) {
         patch_image(h, h.modules[0].record,
                     [&](auto& image) { image.next.SetTo(h.modules[1].record); });
     }},
    {"physical memory unsorted", "physical memory",
     [](FakeHandOff& h) { std::swap(h.args.physical_memory[0], h.args.physical_memory[1]); }},
    {"physical memory below 1 MiB", "physical memory",
     [](FakeHandOff& h) {
         h.args.physical_memory[0] = {0, 128 << 20};
     }},
    {"allocated memory outside physical memory", "allocated ranges",
     [](FakeHandOff& h) {
         h.args.physical_allocated[h.args.physical_allocated_count++] = {128 << 20, 0x1000};
     }},
    {"virtual_end not 2 MiB aligned", "allocated ranges",
     [](FakeHandOff& h) { h.args.virtual_end += 0x1000; }},
    {"no kernel_args range", "handed-over memory",
     [](FakeHandOff& h) { h.args.kernel_args_range_count = 0; }},
    {"a stack page unmapped", "handed-over memory",
     [](FakeHandOff& h) {
         h.Write(h.KernelPageEntry(h.args.cpu_kernel_stacks[1].start), (uint64)0);
     }},
    {"settings text unterminated", "driver settings",
     [](FakeHandOff& h) {
         patch<driver_settings_entry>(h, h.settingsEntry, [](auto& entry) { entry.size -= 1; });
     }},
    {"settings name unterminated", "driver settings",
     [](FakeHandOff& h) {
         patch<driver_settings_entry>(
             h, h.settingsEntry, [](auto& entry) { memset(entry.name, 'n', sizeof(entry.name)); });
     }},
    {"boot message not aligned", "boot volume",
     [](FakeHandOff& h) {
         h.args.boot_volume_message.SetTo(h.args.boot_volume_message.Get() + 4);
     }},
    {"boot message size wrong", "boot volume",
     [](FakeHandOff& h) { h.args.boot_volume_message_size -= 4; }},
    {"no disk identifier", "boot volume",
     [](FakeHandOff& h) { h.SetBootVolumeMessage(false, false); }},
    {"packaged disk without \"packaged\"", "boot volume",
     [](FakeHandOff& h) { h.expected.packaged = test_kernel::PACKAGED_YES; }},
    {"\"packaged\" on a plain disk", "boot volume",
     [](FakeHandOff& h) { h.SetBootVolumeMessage(true, true); }},
    {"packages state of a fixed size", "boot volume",
     message_with(true,
                  [](VPrivate::KMessage& message) {
                      message.AddData("packages state", KMESSAGE_TYPE_STRING, "state_1", 8, true);
                  })},
    {"packages state not ending in its zero", "boot volume",
     message_with(true,
                  [](VPrivate::KMessage& message) {
                      message.AddData("packages state", KMESSAGE_TYPE_STRING, "state_1", 7, false);
                  })},
    {"two packages states", "boot volume",
     message_with(true,
                  [](VPrivate::KMessage& message) {
                      message.AddString("packages state", "state_1");
                      message.AddString("packages state", "state_2");
                  })},
    {"packages state on a plain disk", "boot volume",
     message_with(
         false,
         [](VPrivate::KMessage& message) { message.AddString("packages state", "state_1"); })},
    {"user selected false", "boot volume",
     message_with(false,
                  [](VPrivate::KMessage& message) { message.SetBool("user selected", false); })},
    {"user selected as a string", "boot volume",
     message_with(false,
                  [](VPrivate::KMessage& message) { message.AddString("user selected", "yes"); })},
    {"fallback without the state it came from", "boot volume",
     message_with(true,
                  [](VPrivate::KMessage& message) {
                      message.SetBool("state fallback", true);
                      message.AddString("packages state", "state_1");
                  })},
    {"fallback to no older state", "boot volume",
     message_with(true,
                  [](VPrivate::KMessage& message) {
                      message.SetBool("state fallback", true);
                      message.AddString("state fallback from", "latest");
                  })},
    {"fallback to the state that failed", "boot volume",
     message_with(true,
                  [](VPrivate::KMessage& message) {
                      message.SetBool("state fallback", true);
                      message.AddString("state fallback from", "state_1");
                      message.AddString("packages state", "state_1");
                  })},
    {"a field no loader writes", "boot volume",
     message_with(false,
                  [](VPrivate::KMessage& message) { message.SetInt32("booted from image", 1); })},
    {"frame buffer depth", "frame buffer", [](FakeHandOff& h) { h.args.frame_buffer_depth = 7; }},
    {"frame buffer too small", "frame buffer",
     [](FakeHandOff& h) { h.args.frame_buffer_size = 4096; }},
    {"running on another top-level table", "page tables",
     [](FakeHandOff& h) { h.args.page_directory_physical += 0x1000; }},
    {"window page not global", "page tables",
     [](FakeHandOff& h) { h.Write(h.WindowEntry(0x40000000), (uint64)0x40000083); }},
    {"window page elsewhere", "page tables",
     [](FakeHandOff& h) { h.Write(h.WindowEntry(0xc0000000), (uint64)0x183); }},
    {"kernel page for users", "page tables",
     [](FakeHandOff& h) {
         uint64 entry = h.KernelPageEntry(h.debugLog);
         h.Write(entry, h.Read<uint64>(entry) | 4);
     }},
    {"stack too small", "stacks",
     [](FakeHandOff& h) {
         h.args.cpu_kernel_stacks[0].size = 0x4000;
         h.state.stackPointer -= 0x1000;
     }},
    {"a stack beyond num_cpus", "stacks",
     [](FakeHandOff& h) {
         h.args.cpu_kernel_stacks[h.args.num_cpus] = {0xffffffff80400000, 0x5000};
     }},
    {"entry stack misaligned", "stacks", [](FakeHandOff& h) { h.state.stackPointer -= 8; }},
    {"entered on another stack", "stacks",
     [](FakeHandOff& h) { h.state.stackPointer = h.arrivals[0].stackPointer; }},
    {"a processor did not arrive", "processors", [](FakeHandOff& h) { h.arrivals.clear(); }},
    {"a processor on another's stack", "processors",
     [](FakeHandOff& h) { h.arrivals[0].stackPointer = h.state.stackPointer; }},
    {"a processor with a wrong index", "processors",
     [](FakeHandOff& h) { h.arrivals[0].index = 2; }},
    {"two processors with one APIC id", "processors",
     [](FakeHandOff& h) { h.args.cpu_apic_id[1] = 0; }},
    {"a processor with its caches off as INIT left them", "processors",
     [](FakeHandOff& h) { h.arrivals[0].cr0 = 0xe0010011; }},
    {"a processor with emulated numerics", "processors",
     [](FakeHandOff& h) { h.arrivals[0].cr0 |= 0x4; }},
    {"a processor without SSE", "processors", [](FakeHandOff& h) { h.arrivals[0].cr4 = 0xa0; }},
    {"the boot processor without PAE", "processors", [](FakeHandOff& h) { h.state.cr4 = 0x600; }},
    {"the boot processor without write protection", "processors",
     [](FakeHandOff& h) { h.state.cr0 = 0x80000031; }},
};

class BrokenHandOff : public testing::TestWithParam<Broken>
{
};

TEST_P(BrokenHandOff, FailsExactlyItsCheck)
{
    FakeHandOff handOff;
    GetParam().breakIt(handOff);
    // Compares the complete list, so a change that trips a second check fails the test too.
    EXPECT_EQ(handOff.FailedChecks(), std::vector<std::string>{GetParam().failingCheck})
        << joined(handOff.lastDetails);
}

INSTANTIATE_TEST_SUITE_P(Fields, BrokenHandOff, testing::ValuesIn(kBroken),
                         [](const testing::TestParamInfo<Broken>& info) {
                             std::string name;
                             // GoogleTest accepts only letters, digits and underscores in names:
                             // "\"packaged\" on a plain disk" becomes _packaged__on_a_plain_disk.
                             // The cast matters because isalnum() is undefined for negative values
                             // other than EOF.
                             for (const char* c = info.param.what; *c != '\0'; c++)
                                 name += isalnum((unsigned char)*c) ? *c : '_';
                             return name;
                         });

// With the 4 GiB limit asked for in the kernel's or the safe-mode settings,
// physical memory beyond 4 GiB fails the check.
TEST(HandOffChecks, TheFourGibibyteLimitOfTheSettingsHoldsForPhysicalMemory)
{
    const struct {
        const char* name;
        const char* text;
        bool limited;
    } cases[] = {
        {"/safemode/", "4gb_memory_limit true\n", true},
        {"kernel", "load_symbols true\n  4gb_memory_limit\tyes\n", true},
        {"kernel", "4gb_memory_limit 1", true},
        {"kernel", "4gb_memory_limit false\n", false},
        {"kernel", "4gb_memory_limit\n", false},
        {"kernel", "4gb_memory_limits true\n", false},
        {"kernel", "#4gb_memory_limit true\n", false},
        {"vesa", "4gb_memory_limit true\n", false},
    };
    for (const auto& c : cases) {
        FakeHandOff handOff;
        uint64 text = handOff.ArgumentMemory(strlen(c.text) + 1, 1);
        handOff.Write(text, c.text, strlen(c.text) + 1);
        patch<driver_settings_entry>(handOff, handOff.settingsEntry, [&](auto& entry) {
            strcpy(entry.name, c.name);
            entry.buffer.SetTo(text);
            entry.size = strlen(c.text);
        });
        EXPECT_EQ(handOff.FailedChecks(), std::vector<std::string>()) << c.text;
        handOff.args.physical_memory[handOff.args.physical_memory_count++] = {0x100000000,
                                                                              0x40000000};
        std::vector<std::string> failed = handOff.FailedChecks();
        EXPECT_EQ(std::count(failed.begin(), failed.end(), "physical memory"), c.limited)
            << c.name << ": " << c.text << joined(handOff.lastDetails);
    }
}

// Two modules of two volumes may share an inode number.
TEST(HandOffChecks, ModulesOfOneInodeNumberWithTwoNamesPass)
{
    FakeHandOff handOff;
    patch_image(handOff, handOff.modules[1].record, [](auto& image) { image.inode = 100; });
    EXPECT_EQ(handOff.FailedChecks(), std::vector<std::string>()) << joined(handOff.lastDetails);
}

// Reads go through the tables as the processor would walk them.
TEST(PageTableMemory, ReadsOnlyWhatIsMapped)
{
    FakeHandOff handOff;
    test_kernel::PageTableMemory memory(handOff.physical, handOff.pml4);
    uint64 entry = 0;
    // The top-level table through the window: its slot 0 holds the window's PDPT.
    ASSERT_TRUE(memory.Read(test_kernel::kPhysicalWindow + handOff.pml4, &entry, 8));
    // The low 12 bits of an entry are flags; 0x7 is present, writable and user.
    EXPECT_EQ(entry & 0xFFF, 0x7u);
    // Sixteen bytes make the first range half mapped and half not, and make the last one wrap past
    // the top to address 8.
    uint8 bytes[16];
    const uint64 unreadable[] = {
        handOff.args.virtual_end - 8, // runs into the first unmapped page
        0x0000800000000000ULL,        // not canonical
        0xFFFFFFFFFFFFFFF8ULL,        // runs past the top of the address space
    };
    for (uint64 address : unreadable)
        EXPECT_FALSE(memory.Read(address, bytes, sizeof(bytes))) << std::hex << address;
}

} // namespace
