// The boot menu's menus on the simulated console, and what the keys chosen
// in them hand on: the boot volume and its state, the safe-mode text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BootMenuFixture.h"
#include "firmware/Halt.h"
#include "loader/BootVolumeMessage.h"
#include "loader/PackageVolumeInfo.h"
#include "loader/PackageVolumeState.h"
#include "loader/console.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "loader/read_errors.h"
#include "loader/ring_buffer.h"
#include "loader/state_boot.h"
#include "loader/state_store.h"
#include "loader/user_menu.h"

namespace
{

using Rows = std::vector<std::string>;
using test::kDown;
using test::kEnter;
using test::kEscape;
using test::kSpace;

// The name the volume state reports. The menu shows it as "2021-05-01 12:00:00", without the
// prefix and with a space for the second "_".
const char* const kOldState = "state_2021-05-01_12:00:00";

class BootMenu : public test::BootMenuTest
{
protected:
    void SetUp() override { test::make_tree(fDir / "tree"); }

    std::string PackagedDisk()
    {
        // The state's package holds what is below system/.
        test::make_tree(fDir / "old");
        return test::make_disk(fDir, "packaged.img",
                               "--old-state 2021-05-01_12:00:00:" + fDir / "old/system" + " " +
                                   fDir / "tree");
    }
    std::string PlainDisk()
    {
        return test::make_disk(fDir, "plain.img", "--plain --volume-name Spare " + fDir / "tree");
    }
    // A disk that is one FAT volume, with no system on it.
    std::string FatDisk()
    {
        std::string disk = fDir / "fat.img";
        EXPECT_TRUE(test::run("truncate -s 40M " + disk + " && mkfs.fat -F 32 -n NOSYSTEM " + disk +
                              " >/dev/null"));
        return disk;
    }

    // The buffer starts empty, so the result is "" when there is no root directory.
    std::string VolumeName()
    {
        char name[256] = "";
        if (Volume().RootDirectory() != nullptr)
            Volume().RootDirectory()->GetName(name, sizeof(name));
        return name;
    }
};

// The simulated machine has no graphics modes to choose from.
const Rows kMainRows = {"Select boot volume (Current: Orvia)",
                        "Select safe mode options",
                        "Select debug options",
                        "Select video mode (Current: None)",
                        "",
                        "Reboot",
                        "Continue booting"};

TEST_F(BootMenu, MainMenuOfABootableVolume)
{
    Open({PackagedDisk()});
    ASSERT_TRUE(Volume().IsValid());
    EXPECT_EQ(Run({test::Char('b')}), STATUS_OK);

    // Screen n is what the menu showed after n keys, so 0 is the menu before the first key.
    const test::Screen& screen = ScreenAt(0);
    EXPECT_EQ(test::item_rows(screen), kMainRows);
    // The first item is on row 8 and is highlighted by its background; "Continue booting", the
    // seventh, is on row 14 in the normal color.
    EXPECT_EQ(screen.Background(11, 8), LIGHT_GRAY);
    EXPECT_EQ(screen.Foreground(11, 14), LIGHT_GRAY);
    EXPECT_EQ(test::safe_mode_text(), "");
    EXPECT_EQ(Volume().GetPackageVolumeState()->Name(), nullptr);
}

TEST_F(BootMenu, WithoutABootVolumeBootingCannotContinue)
{
    Open({FatDisk()});
    ASSERT_FALSE(Volume().IsValid());
    // "b" is no shortcut now and Escape does not leave the main menu: the
    // run ends when the keys are used up.
    EXPECT_THROW(Run({test::Char('b'), kEscape, kEnter}), sim::MachineHalted);

    Rows main = kMainRows;
    main[0] = "Select boot volume (Current: None)";
    main[6] = "Cannot continue booting (Boot volume is not valid)";
    EXPECT_EQ(test::item_rows(ScreenAt(0)), main);
    EXPECT_EQ(ScreenAt(0).Background(11, 8), LIGHT_GRAY);
    EXPECT_EQ(ScreenAt(0).Foreground(11, 14), DARK_GRAY);

    const test::Screen& volumes = ScreenAt(3);
    EXPECT_EQ(test::trimmed(volumes.Row(6)), "           Select Boot Volume");
    EXPECT_EQ(test::item_rows(volumes),
              (Rows{"<No boot volume found>", "", "Rescan volumes", "Return to main menu"}));
    EXPECT_EQ(volumes.Foreground(11, 8), DARK_GRAY);
    // The highlight starts on "Rescan volumes" at row 10, past the disabled text on row 8 and the
    // blank row 9.
    EXPECT_EQ(volumes.Background(11, 10), LIGHT_GRAY);
}

// The menu shown when the boot disk holds no boot volume: once one is
// chosen, "b" continues as Enter on "Continue booting" does.
TEST_F(BootMenu, AVolumeChosenWithoutABootVolumeContinuesWithB)
{
    Open({FatDisk(), PlainDisk()});
    ASSERT_FALSE(Volume().IsValid());
    EXPECT_EQ(Run({kEnter, kEnter, test::Char('b')}), STATUS_OK);

    EXPECT_EQ(test::item_rows(ScreenAt(1)),
              (Rows{"Spare", "", "Rescan volumes", "Return to main menu"}));
    Rows main = kMainRows;
    main[0] = "Select boot volume (Current: Spare)";
    EXPECT_EQ(test::item_rows(ScreenAt(2)), main);
    ASSERT_TRUE(Volume().IsValid());
    EXPECT_EQ(VolumeName(), "Spare");
}

// The system package would be opened without following the link, so the
// menu does not read states through it either: the volume is a plain one.
TEST_F(BootMenu, AVolumeWhosePackagesAreALinkIsAPlainOne)
{
    const std::string tree = fDir / "linked";
    ASSERT_TRUE(test::run("cp -r " + fDir / "tree" + " " + tree + " && mkdir " + tree +
                          "/pk && printf x > " + tree + "/pk/orvia.fpkg && ln -s ../pk " + tree +
                          "/system/packages"));
    Open({FatDisk(), test::make_disk(fDir, "linked.img", "--plain --volume-name Linked " + tree)});
    EXPECT_EQ(Run({kEnter, kEnter, test::Char('b')}), STATUS_OK);

    EXPECT_EQ(test::item_rows(ScreenAt(1)),
              (Rows{"Linked", "", "Rescan volumes", "Return to main menu"}));
    ASSERT_TRUE(Volume().IsValid());
    EXPECT_EQ(VolumeName(), "Linked");
    EXPECT_FALSE(Volume().IsPackaged());
}

// The menu opens on its first item, whose help line names a disk that could
// not be read.
TEST_F(BootMenu, AReadErrorIsOnTheHelpLine)
{
    Open({FatDisk()});
    read_errors_note_failure("disk 1", 4100, STATUS_DEVICE_READ_ERROR);
    EXPECT_THROW(Run({kEscape}), sim::MachineHalted);
    EXPECT_EQ(test::trimmed(ScreenAt(0).Row(37)),
              "             Could not read disk 1 at block 4100: Device read error");
}

// The store's record for the boot volume: the older state good, a one-shot
// of it asked for when `once`.
void write_store(BootVolume& volume, bool once)
{
    StateNames names;
    ASSERT_EQ(names.SetTo(volume.GetPackageVolumeInfo()), STATUS_OK);
    int fd = state_store_open(volume.RootDirectory(), true);
    ASSERT_GE(fd, 0);
    StateStoreRecord record;
    int32 slot;
    ASSERT_EQ(state_store_load(fd, record, slot), STATUS_OK);
    ASSERT_TRUE(state_record_good(record, names.Names(), names.Count(), 1));
    if (once)
        ASSERT_TRUE(state_record_once(record, names.Names(), names.Count(), 1));
    ASSERT_EQ(state_store_save(fd, record, slot), STATUS_OK);
    boot::close(fd);
}

// The states' labels say what the store holds; the last item keeps the
// chosen state, which the store then names as kept.
TEST_F(BootMenu, TheStatesShowTheStoreAndTheChosenOneIsKept)
{
    Open({PackagedDisk()});
    write_store(Volume(), false);
    EXPECT_EQ(Run({kEnter, kEnter, kDown, kEnter, kEnter, test::kEnd, kEnter, kEscape, kEscape,
                   test::Char('b')}),
              STATUS_OK);
    EXPECT_EQ(test::item_rows(ScreenAt(2)),
              (Rows{"Latest state (on trial, 3 of 3 tries left)", "2021-05-01 12:00:00 (last good)",
                    "", "Keep the chosen state as the default"}));

    StateNames names;
    ASSERT_EQ(names.SetTo(Volume().GetPackageVolumeInfo()), STATUS_OK);
    bool hasRecord;
    StateStoreRecord record;
    StateChoice choice;
    ASSERT_EQ(peek_state_choice(Volume().RootDirectory(), names, 3, hasRecord, record, choice),
              STATUS_OK);
    EXPECT_EQ(choice.kind, STATE_CHOICE_KEPT);
    EXPECT_EQ(choice.state, 1);
}

TEST_F(BootMenu, APendingOneShotIsShown)
{
    Open({PackagedDisk()});
    write_store(Volume(), true);
    EXPECT_EQ(Run({kEnter, kEnter, kEscape, kEscape, test::Char('b')}), STATUS_OK);
    EXPECT_EQ(test::item_rows(ScreenAt(2))[1], "2021-05-01 12:00:00 (last good, boots once next)");
}

TEST_F(BootMenu, ChoosingAnOlderState)
{
    Open({PackagedDisk(), PlainDisk()});
    // The list must hold something beforehand, or the last check would prove nothing: choosing a
    // state clears it.
    fBlocklist.Add("lib");
    // The first Enter opens the volumes, the second the states of "Orvia"; Down and Enter take the
    // older one.
    EXPECT_EQ(Run({kEnter, kEnter, kDown, kEnter, kEscape, test::Char('b')}), STATUS_OK);

    // The volumes (the EFI system partitions hold no system), then the
    // states of the packaged one.
    EXPECT_EQ(test::item_rows(ScreenAt(1)), (Rows{"Orvia (Current: Latest state)", "Spare", "",
                                                  "Rescan volumes", "Return to main menu"}));
    EXPECT_EQ(test::item_rows(ScreenAt(2)), (Rows{"Latest state", "2021-05-01 12:00:00"}));
    EXPECT_EQ(test::trimmed(ScreenAt(2).Row(6)), "           Select Orvia version");
    EXPECT_EQ(test::item_rows(ScreenAt(5))[0],
              "Select boot volume (Current: Orvia (2021-05-01 12:00:00))");

    ASSERT_TRUE(Volume().IsValid());
    EXPECT_EQ(VolumeName(), "Orvia");
    ASSERT_NE(Volume().GetPackageVolumeState()->Name(), nullptr);
    EXPECT_STREQ(Volume().GetPackageVolumeState()->Name(), kOldState);
    EXPECT_TRUE(gBootVolume.GetBool("user selected", false));
    EXPECT_EQ(fBlocklist.Head(), nullptr);
}

// A state without a kernel is listed, but choosing it says why it cannot
// boot, and "b" does not continue.
TEST_F(BootMenu, AStateWithoutAKernelCannotBeBooted)
{
    ASSERT_TRUE(
        test::run("mkdir -p " + fDir / "old/system && printf l > " + fDir / "old/system/lib"));
    Open({test::make_disk(fDir, "no-kernel-state.img",
                          "--old-state 2021-05-01_12:00:00:" + fDir / "old/system " +
                              fDir / "tree")});
    EXPECT_THROW(Run({kEnter, kEnter, kDown, kEnter, kEscape, test::Char('b')}),
                 sim::MachineHalted);

    const std::string why = "No kernel (system/kernel_x86 or system/kernel_x86_64) in "
                            "\"2021-05-01 12:00:00\": it cannot be booted.";
    const test::Screen& main = fScript->Screens().back();
    Rows rows = test::item_rows(main);
    ASSERT_EQ(rows.size(), kMainRows.size());
    EXPECT_EQ(rows[0], "Select boot volume (Current: Orvia (2021-05-01 12:00:00))");
    EXPECT_EQ(rows[6], "Cannot continue booting (No such file or directory)");
    // The help line: two rows, centred.
    auto row = [&](int index) {
        std::string text = test::trimmed(main.Row(index));
        return text.substr(text.find_first_not_of(' '));
    };
    EXPECT_EQ(row(37) + " " + row(38), why);
    size_t size = 0;
    const char* log = platform_debug_get_log_buffer(&size);
    EXPECT_NE(std::string(log, strnlen(log, size)).find("boot menu: " + why), std::string::npos);
}

TEST_F(BootMenu, ASecondRunListsEachStateOnce)
{
    Open({PackagedDisk()});
    ASSERT_EQ(Run({test::Char('b')}), STATUS_OK);
    // The first run read one key, so this run's screens start at index 1 and its state list is
    // screen 3.
    ASSERT_EQ(Run({kEnter, kEnter, kEscape, kEscape, test::Char('b')}), STATUS_OK);
    EXPECT_EQ(test::item_rows(ScreenAt(3)), (Rows{"Latest state", "2021-05-01 12:00:00"}));
}

TEST_F(BootMenu, ChoosingAnotherVolume)
{
    Open({PackagedDisk(), PlainDisk()});
    // A plain volume has no states to choose from, so Enter on "Spare" selects it and leads
    // straight back to the main menu, screen 3.
    EXPECT_EQ(Run({kEnter, kDown, kEnter, test::Char('b')}), STATUS_OK);

    EXPECT_EQ(test::item_rows(ScreenAt(3))[0], "Select boot volume (Current: Spare)");
    EXPECT_EQ(VolumeName(), "Spare");
    EXPECT_FALSE(Volume().IsPackaged());
    EXPECT_TRUE(gBootVolume.GetBool("user selected", false));
}

TEST_F(BootMenu, OptionsBecomeTheSafeModeText)
{
    Open({PackagedDisk()});
    // Set before the menu runs, so that the syslog item starts out marked and the later Space
    // unmarks it.
    gKernelArgs.debug_syslog_enabled = 1;
    // Safe mode and, seven entries on, Disable ACPI; in the debug menu the
    // serial output, then a typed option.
    EXPECT_EQ(
        Run({kDown,           kEnter, kSpace,  kDown,          kDown,           kDown,
             kDown,           kDown,  kDown,   kDown,          kSpace,          kEscape,
             kDown,           kEnter, kSpace,  kDown,          kDown,           kDown,
             kSpace,          kDown,  kDown,   kEnter,         test::Char('x'), test::Char(' '),
             test::Char('3'), kEnter, kEscape, test::Char('b')}),
        STATUS_OK);

    // After 15 keys the serial output has just been marked and the syslog item is not yet
    // unmarked. One Down was enough to get from the safe mode entry to the debug entry, as the
    // main menu keeps its selection.
    EXPECT_EQ(test::item_rows(ScreenAt(15)),
              (Rows{"[x] Enable serial debug output", "[ ] Enable on screen debug output",
                    "[ ] Disable on screen paging", "[x] Enable debug syslog", "",
                    "Display current boot loader log", "", "Add advanced debug option", "",
                    "Return to main menu"}));
    EXPECT_EQ(test::trimmed(ScreenAt(15).Row(6)), "           Debug Options");
    // The typed option comes first, then the marked items of the safe mode menu and of the debug
    // menu.
    EXPECT_EQ(test::safe_mode_text(),
              "x 3\nsafemode true\ndisable_acpi true\nserial_debug_output true\n");
    // Unmarking the syslog item cleared the flag.
    EXPECT_EQ(gKernelArgs.debug_syslog_enabled, 0);
}

TEST_F(BootMenu, SavingThePreviousSessionsLogToTheSystemPartition)
{
    Open({PackagedDisk()});
    // A previous session's log whose text wraps around the end of its ring.
    alignas(4) static uint8 previous[sizeof(ring_buffer) + 16];
    // The text starts at offset 10 and is 12 bytes long: the 6 bytes "abcde " run to the end of
    // the 16-byte ring, and "fghijk" follows from offset 0. The dashes at 6 to 9 are unused space
    // and must not reach the file.
    ring_buffer* ring = (ring_buffer*)previous;
    ring->first = 10;
    ring->in = 12;
    ring->size = 16;
    memcpy(ring->buffer, "fghijk----abcde ", 16);
    // gKernelArgs is global and still holds this pointer when the test returns, so the buffer must
    // be static.
    gKernelArgs.debug_log = (char*)previous;
    // Debug options, the eighth entry "Save syslog from previous session",
    // the first volume; a key after the report.
    EXPECT_EQ(Run({kDown, kDown, kEnter, kDown, kDown, kDown, kDown, kDown, kDown, kDown, kEnter,
                   kEnter, test::Char('x'), kEscape, test::Char('b')}),
              STATUS_OK);

    EXPECT_EQ(test::trimmed(ScreenAt(11).Row(6)), "           Save syslog to volume ...");
    std::vector<std::string> rows = test::item_rows(ScreenAt(11));
    ASSERT_EQ(rows.size(), 3u);
    // The comparison starts at the first " (", so the volume's name in front is left open.
    EXPECT_EQ(rows[0].substr(rows[0].find(" (")), " (FAT32 Filesystem, offset 1 MB, size 33 MB)");
    EXPECT_EQ(rows[2], "Return to debug menu");
    EXPECT_EQ(test::trimmed(ScreenAt(12).Row(0)), "Writing syslog to file \"SYSLOG00.TXT\" ...");
    EXPECT_EQ(test::trimmed(ScreenAt(12).Row(1)), "Successfully wrote syslog file.");

    std::string text;
    // Host tools read the file back: sfdisk gives the start sector of the first partition, and
    // mtype needs it in bytes. Sector 2048, for example, becomes 2048 * 512 = 1048576, which is 1
    // MB.
    EXPECT_TRUE(test::run("start=$(sfdisk -d " + fDir / "packaged.img" +
                              " | awk -F'[=,]' '/start=/{print $2; exit}') && mtype -i " +
                              fDir / "packaged.img" + "@@$((start * 512)) ::SYSLOG00.TXT",
                          &text));
    EXPECT_EQ(text, "abcde fghijk");
}

// One simulated machine and the safe mode entries that depend on its processors, in menu order and
// without the "[ ] " mark. The name becomes part of the test's name, so it may hold only letters,
// digits and underscores.
struct ProcessorCase {
    const char* name;
    void (*configure)(sim::PcOptions& pc);
    Rows entries;
};

class SafeModeMenu : public BootMenu, public testing::WithParamInterface<ProcessorCase>
{
};

TEST_P(SafeModeMenu, EntriesFollowTheProcessors)
{
    sim::MachineOptions options;
    GetParam().configure(options.pc);
    Open({FatDisk()}, options);
    // Neither key leaves the safe mode menu, so the run ends in the halt once both are used up.
    EXPECT_THROW(Run({kDown, kEnter}), sim::MachineHalted);

    Rows rows = {"[ ] Safe mode", "[ ] Disable user add-ons", "[ ] Disable IDE DMA",
                 "[ ] Ignore memory beyond 4 GiB", "[ ] Use fail-safe graphics driver"};
    // The processor entries belong between the graphics driver and the ACPI entry; the other rows
    // are the same for each machine.
    for (const std::string& entry : GetParam().entries)
        rows.push_back("[ ] " + entry);
    rows.insert(rows.end(),
                {"[ ] Disable ACPI", "", "Disable system components", "", "Return to main menu"});
    EXPECT_EQ(test::trimmed(ScreenAt(2).Row(6)), "           Safe Mode Options");
    EXPECT_EQ(test::item_rows(ScreenAt(2)), rows);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, SafeModeMenu,
    testing::Values(ProcessorCase{"OneProcessorWithApics",
                                  [](sim::PcOptions&) {},
                                  {"Disable IO-APIC", "Disable local APIC"}},
                    ProcessorCase{"NoApic",
                                  [](sim::PcOptions& pc) {
                                      // Without an APIC none of these entries may appear, even
                                      // though the machine has x2APIC, SMEP and a second
                                      // processor.
                                      pc.apic_feature = false;
                                      pc.x2apic_feature = pc.smep_feature = true;
                                      pc.processors = {{0}, {1}};
                                  },
                                  {}},
                    ProcessorCase{"EverythingAndFourProcessors",
                                  [](sim::PcOptions& pc) {
                                      // SMEP and SMAP share one entry, and "Disable SMP" needs
                                      // more than one processor.
                                      pc.x2apic_feature = pc.smep_feature = pc.smap_feature = true;
                                      pc.processors = {{0}, {1}, {2}, {3}};
                                  },
                                  {"Disable IO-APIC", "Disable local APIC", "Disable X2APIC",
                                   "Disable SMEP and SMAP", "Disable SMP"}},
                    ProcessorCase{"SmapOnlyNoIoApic",
                                  [](sim::PcOptions& pc) {
                                      // SMAP alone is enough for the shared entry, and without an
                                      // IO-APIC only the local APIC can be disabled.
                                      pc.smap_feature = true;
                                      pc.io_apics.clear();
                                  },
                                  {"Disable local APIC", "Disable SMEP and SMAP"}}),
    [](const testing::TestParamInfo<ProcessorCase>& info) { return info.param.name; });

// Fractions get two decimals below 10, one below 100 and none above: 1065 / 1024 is "1.04 KB",
// 10752 / 1024 is "10.5 KB". Whole values have no decimals. One byte less than 1 MB is cut to
// "1023 KB" rather than rounded up, and PB is the largest unit, so nearly 2^63 bytes show as 2^63
// / 2^50 = 8192 PB.
TEST(SizeToString, Table)
{
    struct {
        int64 size;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1065, "1.04 KB"},
        {1536, "1.50 KB"},
        {10240, "10 KB"},
        {10752, "10.5 KB"},
        {102400, "100 KB"},
        {0x100000 - 1, "1023 KB"},
        {0x100000, "1 MB"},
        {12 * 1073741824LL + 536870912LL, "12.5 GB"},
        {512 * 1073741824LL, "512 GB"},
        {INT64_MAX, "8192 PB"},
    };
    for (const auto& c : cases) {
        char buffer[32];
        size_to_string(c.size, buffer, sizeof(buffer));
        EXPECT_STREQ(buffer, c.text) << c.size;
    }
}

} // namespace
