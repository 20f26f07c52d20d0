// Whole boots on the simulated machine, from disks made by orvia-mkdisk with
// the project's test kernel and modules.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "SimulatedBoot.h"
#include "checks/TestImages.h"
#include "support/BootKeyCases.h"
#include "support/TestSupport.h"

namespace
{

using nlohmann::json;

// Has to be an absolute path: Disk recognises a file to copy by its leading slash and would write
// anything else out as text.
const std::string kBuilt = std::string(ORVIA_BINARY_DIR) + "/test-kernel/";
const std::string kKernel = kBuilt + "kernel_x86_64";
const std::string kModule = kBuilt + "modules/test_module_exports";

bool contains(const json& text, const std::string& part)
{
    return text.get<std::string>().find(part) != std::string::npos;
}

// For tests that care which names are present but not in what order. Duplicates are kept, so a
// module loaded twice still shows.
std::vector<std::string> sorted(const json& names)
{
    std::vector<std::string> result = names.get<std::vector<std::string>>();
    std::sort(result.begin(), result.end());
    return result;
}

class BootSequenceTest : public ::testing::Test
{
protected:
    // A disk of a tree whose files are copies of the given sources (a source
    // that is no path is written as text).
    std::string Disk(const std::string& name, const std::map<std::string, std::string>& files,
                     const std::string& options = "")
    {
        const std::string tree = fDir / (name + ".tree");
        for (const auto& [path, source] : files) {
            const std::string target = tree + "/" + path;
            const std::string parent = target.substr(0, target.rfind('/'));
            // EXPECT instead of ASSERT, because a fatal assertion can only be used in a function
            // returning void.
            EXPECT_TRUE(test::run("mkdir -p '" + parent + "'"));
            // For example, kKernel is copied, while "not an image" becomes the content of the
            // file.
            if (source.rfind('/', 0) == 0)
                EXPECT_TRUE(test::run("cp '" + source + "' '" + target + "'"));
            else
                test::write_file(target, source.data(), source.size());
        }
        const std::string disk = fDir / (name + ".img");
        EXPECT_TRUE(test::make_disk(disk, tree, options));
        return disk;
    }

    // Returns a new map on each call, so a test can add files without affecting others.
    static std::map<std::string, std::string> TestSystem()
    {
        std::map<std::string, std::string> files = {{"system/kernel_x86_64", kKernel}};
        for (const char* module : test_kernel::kTestModuleNames)
            files["system/add-ons/kernel/boot/" + std::string(module)] =
                kBuilt + "modules/" + module;
        return files;
    }

    // A copy of the test kernel entered at another address.
    std::string KernelEnteredAt(uint64_t entry)
    {
        std::vector<unsigned char> bytes = test::read_file(kKernel);
        // e_entry of the ELF64 header.
        memcpy(bytes.data() + 24, &entry, sizeof(entry));
        const std::string path = fDir / ("kernel-entered-at-" + std::to_string(entry));
        test::write_file(path, bytes.data(), bytes.size());
        return path;
    }

    // Whether the boot reached the hand-off; says why not otherwise.
    static ::testing::AssertionResult Started(const json& boot)
    {
        // This has to come first: a report with an error has no "started", and reading a missing
        // key of a const json object is undefined.
        if (boot.contains("error"))
            return ::testing::AssertionFailure() << boot["error"];
        if (!boot["started"])
            return ::testing::AssertionFailure() << boot["log"].get<std::string>();
        return ::testing::AssertionSuccess();
    }

    test::TempDir fDir;
};

TEST_F(BootSequenceTest, PackagedAndPlainInstallationsBootTheTestKernel)
{
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain" : "packaged");
        test::BootSetup setup;
        setup.disks = {Disk(plain ? "plain" : "packaged", TestSystem(), plain ? "--plain" : "")};
        const json boot = test::simulate_boot(setup);
        ASSERT_TRUE(Started(boot));

        EXPECT_TRUE(contains(boot["log"], "Welcome to the Orvia boot loader!\n"));
        EXPECT_TRUE(contains(boot["log"], "load kernel kernel_x86_64...\n"));
        EXPECT_EQ(boot["menu_calls"], 0);
        EXPECT_EQ(boot["kernel"], "kernel_x86_64");
        EXPECT_EQ(sorted(boot["modules"]),
                  (std::vector<std::string>{"test_module_exports", "test_module_stripped",
                                            "test_module_tables"}));
        EXPECT_EQ(boot["args_version"], 1);
        EXPECT_EQ(boot["args_size"], 3732);
        EXPECT_EQ(boot["packaged"], !plain);
        EXPECT_TRUE(boot["message_aligned"]);
        EXPECT_TRUE(boot["message_copied"]);
        EXPECT_GT(boot["message_size"], 0);
        for (const char* check : {"kernel image", "modules", "boot volume"})
            EXPECT_TRUE(contains(boot["checks"][check], "ok: "))
                << check << ": " << boot["checks"][check];

        // Every phase of the boot has its line in the log, in the order they
        // ended: the settings, kernel and modules are loaded while the boot
        // keys are still read.
        const std::string log = boot["log"];
        size_t at = 0;
        for (const char* phase :
             {"console", "entry", "heap", "devices and partitions", "boot volume and package mount",
              "settings", "kernel", "modules", "boot keys", "boot menu", "microcode",
              "kernel arguments", "page tables", "ExitBootServices", "other processors",
              "kernel entry"}) {
            at = log.find("boot time: " + std::string(phase) + " ", at);
            ASSERT_NE(at, std::string::npos) << phase << " in\n" << log;
        }
    }
}

TEST_F(BootSequenceTest, TheFirstKernelThatOpensIsTheOnlyOneTried)
{
    struct {
        const char* what;
        std::map<std::string, std::string> kernels;
        bool started;
        const char* loaded; // the kernel's name, or "" for none
        std::vector<std::string> logged;
        std::vector<std::string> notLogged;
    } cases[] = {
        {"both kernels",
         {{"system/kernel_x86", kKernel}, {"system/kernel_x86_64", kKernel}},
         true,
         "kernel_x86",
         {"load kernel kernel_x86...\n"},
         {"load kernel kernel_x86_64"}},
        {"a broken first kernel",
         {{"system/kernel_x86", "not an image"}, {"system/kernel_x86_64", kKernel}},
         false,
         "",
         {"load kernel kernel_x86...\n", "loading kernel failed: "},
         {"load kernel kernel_x86_64"}},
        {"no kernel", {{"system/add-ons/kernel/boot/m", kModule}}, false, "", {}, {"load kernel"}},
        // Its text is at 0xffffffff80000000.
        {"a first kernel entered outside its text",
         {{"system/kernel_x86", KernelEnteredAt(0x80000000)}, {"system/kernel_x86_64", kKernel}},
         false,
         "",
         {"elf: entry point 0x80000000 lies outside the text segment\n", "loading kernel failed: "},
         {"load kernel kernel_x86_64"}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::BootSetup setup;
        setup.disks = {Disk("kernels" + std::to_string(index++), c.kernels)};
        const json boot = test::simulate_boot(setup);
        ASSERT_FALSE(boot.contains("error")) << boot["error"];
        EXPECT_EQ(boot["started"], c.started) << boot["log"].get<std::string>();
        // A kernel that cannot be loaded or found shows the menu once; it
        // fails here, which ends the attempt.
        EXPECT_EQ(boot["menu_calls"], c.started ? 0 : 1);
        EXPECT_EQ(boot["returned"], !c.started);
        if (c.started)
            EXPECT_EQ(boot["kernel"], c.loaded);
        else
            // Whether the menu would offer the volume: a kernel file opens.
            EXPECT_EQ(boot["menu_bootable"][0]["Orvia"], c.kernels.count("system/kernel_x86") > 0);
        for (const std::string& line : c.logged)
            EXPECT_TRUE(contains(boot["log"], line)) << line;
        for (const std::string& line : c.notLogged)
            EXPECT_FALSE(contains(boot["log"], line)) << line;
    }
}

TEST_F(BootSequenceTest, AFailedKernelReturnsToTheMenuWhichMayChooseAnotherVolume)
{
    const std::string settings = fDir / "settings";
    test::write_file(settings, "a 1\n", 4);
    std::map<std::string, std::string> second = TestSystem();
    test::BootSetup setup;
    setup.disks = {
        Disk("broken", {{"system/kernel_x86_64", "not an image"}}, "--settings first=" + settings),
        Disk("second", second, "--volume-name Second --settings second=" + settings)};
    setup.menu = {"choose:Second"};
    const json boot = test::simulate_boot(setup);
    ASSERT_TRUE(Started(boot));

    EXPECT_TRUE(contains(boot["log"], "loading kernel failed: "));
    // The volume was given up before the menu ran, and every volume was
    // mounted for it: both installations have a kernel file to open (that
    // the first one's does not load is not asked), the EFI system
    // partitions (FAT volumes named "UNKNOWN") none.
    EXPECT_EQ(boot["menu_had_volume"], json::array({false}));
    EXPECT_EQ(boot["menu_bootable"],
              json::array({{{"Orvia", true}, {"Second", true}, {"UNKNOWN", false}}}));
    EXPECT_EQ(boot["kernel"], "kernel_x86_64");
    EXPECT_EQ(boot["modules"].size(), test_kernel::kTestModuleCount);
    // Only the first volume's settings files reach the kernel.
    EXPECT_EQ(boot["settings"], json::array({"first"}));

    // The kernel that failed while the boot keys were read leaves the same
    // menu and record as one that fails after them.
    setup.readMicrosecondsPerKiB = 5000;
    const json late = test::simulate_boot(setup);
    ASSERT_TRUE(Started(late));
    // The phases are listed in the order they ended.
    for (const json* run : {&boot, &late}) {
        const std::string log = (*run)["log"];
        EXPECT_EQ(log.find("boot time: settings ") < log.find("boot time: boot keys "),
                  run == &boot);
    }
    EXPECT_EQ(boot["menu_volumes"], late["menu_volumes"]);
    EXPECT_EQ(boot["record"], late["record"]);
}

// Pins which directories are searched and in what order. Without a boot directory, modules come
// from the bus, generic, partitioning, driver and file system directories. With one, m_bus is left
// out, while m_fs and m_part are still loaded after the boot modules, in the opposite order to the
// first case. A plain file named boot does not count as a directory, so the fallback applies.
TEST_F(BootSequenceTest, ModuleDirectoriesAndTheirFallbacks)
{
    struct {
        const char* what;
        std::vector<std::string> modules; // paths of copies of a test module
        std::vector<std::string> loaded;  // module names in load order
    } cases[] = {
        {"no boot directory",
         {"system/add-ons/kernel/drivers/bin/m_driver", "system/add-ons/kernel/generic/m_generic",
          "system/add-ons/kernel/bus_managers/m_bus", "system/add-ons/kernel/busses/ide/m_ide",
          "system/add-ons/kernel/busses/scsi/m_scsi", "system/add-ons/kernel/file_systems/m_fs",
          "system/add-ons/kernel/partitioning_systems/m_part"},
         {"m_bus", "m_ide", "m_scsi", "m_generic", "m_part", "m_driver", "m_fs"}},
        {"one boot directory",
         {"home/config/add-ons/kernel/boot/m_home", "system/add-ons/kernel/bus_managers/m_bus",
          "system/add-ons/kernel/partitioning_systems/m_part",
          "system/add-ons/kernel/file_systems/m_fs"},
         {"m_home", "m_fs", "m_part"}},
        {"every boot directory",
         {"home/config/add-ons/kernel/boot/m_home",
          "home/config/non-packaged/add-ons/kernel/boot/m_home_np",
          "system/non-packaged/add-ons/kernel/boot/m_system_np",
          "system/add-ons/kernel/boot/m_system"},
         {"m_system", "m_system_np", "m_home_np", "m_home"}},
        {"a file where the boot directory belongs",
         {"system/add-ons/kernel/boot", "system/add-ons/kernel/bus_managers/m_bus"},
         {"m_bus"}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> files = {{"system/kernel_x86_64", kKernel}};
        // Every file is a copy of the same module, so the reported names have to come from the
        // paths and not from the content.
        for (const std::string& module : c.modules)
            files[module] = kModule;
        test::BootSetup setup;
        setup.disks = {Disk("modules" + std::to_string(index++), files)};
        const json boot = test::simulate_boot(setup);
        ASSERT_TRUE(Started(boot));
        // Compared without sorting, because the load order is what is being tested.
        EXPECT_EQ(boot["modules"].get<std::vector<std::string>>(), c.loaded);
    }
}

// Loads 80 modules, 40 from each of two boot directories, and expects all of them to arrive.
TEST_F(BootSequenceTest, ManyModulesFromSeveralDirectories)
{
    std::map<std::string, std::string> files = {{"system/kernel_x86_64", kKernel}};
    std::vector<std::string> expected;
    for (int i = 0; i < 40; i++) {
        for (const char* base :
             {"system/add-ons/kernel/boot/", "home/config/add-ons/kernel/boot/"}) {
            // The first letter of the directory keeps the names apart: "s0" to "s39" from system
            // and "h0" to "h39" from home.
            const std::string name = (base[0] == 's' ? "s" : "h") + std::to_string(i);
            files[base + name] = kModule;
            expected.push_back(name);
        }
    }
    // Sorted as text, so "s10" comes before "s2"; sorted() orders the loaded names in the same
    // way.
    std::sort(expected.begin(), expected.end());
    test::BootSetup setup;
    setup.disks = {Disk("many", files, "--plain")};
    const json boot = test::simulate_boot(setup);
    ASSERT_TRUE(Started(boot));
    EXPECT_EQ(sorted(boot["modules"]), expected);
    // The loader logs a module it could not load, so this also catches a failure that the list of
    // names would not explain.
    EXPECT_FALSE(contains(boot["log"], "Could not load")) << boot["log"].get<std::string>();
}

// Boots with and without a microcode file; the record grows by exactly the length of the file.
TEST_F(BootSequenceTest, TheRecordsSizeFollowsTheMicrocode)
{
    // The simulated processor is family 6, model 0x9e, stepping 0xa.
    const std::string microcode = "update bytes";
    std::map<std::string, std::string> withMicrocode = TestSystem();
    // The file name is family, model and stepping as two hexadecimal digits each. The text has no
    // leading slash, so Disk writes it as the file's content.
    withMicrocode["system/data/firmware/intel-ucode/06-9e-0a"] = microcode;
    for (bool present : {false, true}) {
        SCOPED_TRACE(present ? "microcode" : "none");
        test::BootSetup setup;
        setup.disks = {
            Disk(present ? "ucode" : "no-ucode", present ? withMicrocode : TestSystem())};
        const json boot = test::simulate_boot(setup);
        ASSERT_TRUE(Started(boot));
        // The microcode is 12 bytes long, and 3732 + 12 = 3744.
        EXPECT_EQ(boot["args_size"], present ? 3744 : 3732);
        EXPECT_EQ(boot["microcode_size"], present ? microcode.size() : 0);
    }
}

// The graphics mode is offered in both rounds and the disk is the same, so the Escape key alone
// makes the difference.
TEST_F(BootSequenceTest, TheLogoUnlessTheTextConsoleWasAskedFor)
{
    const std::string disk = Disk("logo", TestSystem());
    for (bool textConsole : {false, true}) {
        SCOPED_TRACE(textConsole ? "text console" : "logo");
        test::BootSetup setup;
        setup.disks = {disk};
        setup.graphics = true;
        setup.textConsole = textConsole;
        const json boot = test::simulate_boot(setup);
        ASSERT_TRUE(Started(boot));
        EXPECT_EQ(boot["frame_buffer_enabled"], textConsole ? 0 : 1);
        EXPECT_EQ(boot["menu_calls"], 0);
    }
}

// The space bar opens the menu although a boot volume was found. The menu blocks one module and
// returns STATUS_OK, after which the boot continues from the same volume without that module.
TEST_F(BootSequenceTest, TheMenuAskedForAtStartSeesTheBootVolumeAndItsBlocklistIsApplied)
{
    test::BootSetup setup;
    setup.disks = {Disk("menu", TestSystem())};
    setup.showMenu = true;
    // The path is given without the leading "system/" under which TestSystem stores the module.
    setup.menu = {"block:add-ons/kernel/boot/test_module_tables"};
    const json boot = test::simulate_boot(setup);
    ASSERT_TRUE(Started(boot));
    // A single true: the menu ran once, with the boot volume already set.
    EXPECT_EQ(boot["menu_had_volume"], json::array({true}));
    EXPECT_FALSE(contains(boot["screen"], "no boot path found"));
    EXPECT_EQ(sorted(boot["modules"]),
              (std::vector<std::string>{"test_module_exports", "test_module_stripped"}));
}

TEST_F(BootSequenceTest, WithoutABootVolumeTheMenuRunsAndItsFailureEndsTheAttempt)
{
    const std::string disk = fDir / "blank.img";
    ASSERT_TRUE(test::run("truncate -s 8M " + disk));
    test::BootSetup setup;
    setup.disks = {disk};
    setup.fromShell = true;
    const json boot = test::simulate_boot(setup);
    ASSERT_FALSE(boot.contains("error")) << boot["error"];
    EXPECT_TRUE(boot["returned"]);
    EXPECT_EQ(boot["menu_calls"], 1);
    // The leading tab reaches the console as spaces to the first tab stop.
    const std::string screen = "\n" + boot["screen"].get<std::string>();
    EXPECT_NE(screen.find("\n        no boot path found, scan for all partitions...\n"),
              std::string::npos)
        << screen;
    EXPECT_TRUE(contains(boot["screen"], "Could not locate any supported boot devices!"));
}

// Where the log's phase line puts the end of a phase, in microseconds from
// the loader's entry; 0 when the phase has no line.
uint64_t phase_end(const json& boot, const std::string& phase)
{
    const std::string log = boot["log"];
    const std::string line = "boot time: " + phase + " ";
    size_t at = log.find(line);
    if (at == std::string::npos)
        return 0;
    at = log.find(", at", at);
    return (uint64_t)(std::stod(log.substr(at + 4)) * 1000);
}

// Whether the settings were loaded while the boot keys were still read.
bool loaded_ahead(const json& boot)
{
    const std::string log = boot["log"];
    return log.find("dropping what was loaded ahead") != std::string::npos ||
           log.find("boot time: settings ") < log.find("boot time: boot keys ");
}

// A disk so slow that the key window is over before the boot volume is
// found: nothing is loaded ahead.
const uint64_t kSlowRead = 5000;

// The boot of a fresh copy of `disk` (which it may write), and the copy's
// bytes after it.
std::pair<json, std::vector<unsigned char>> boot_copy(const std::string& disk,
                                                      test::BootSetup setup)
{
    const std::string copy = disk + ".copy";
    EXPECT_TRUE(test::run("cp '" + disk + "' '" + copy + "'"));
    setup.disks.insert(setup.disks.begin(), copy);
    setup.writable = true;
    json boot = test::simulate_boot(setup);
    return {boot, test::read_file(copy)};
}

// A boot of a copy of `disk` with those keys (and the logo, and a menu that
// leaves the choice as it is), and the same boot on a disk so slow that
// nothing is loaded ahead (checked: the first loaded ahead, the second
// not); each with the copy's bytes after it.
struct AheadAndReference {
    json ahead;
    std::vector<unsigned char> aheadDisk;
    json reference;
    std::vector<unsigned char> referenceDisk;
};

AheadAndReference boot_with_and_without_ahead(const std::string& disk,
                                              const test::BootKeysCase& keys)
{
    test::BootSetup setup;
    setup.graphics = true;
    setup.menu = {"leave"};
    for (const efi_input_key& key : keys.keys)
        setup.keys.push_back({0, key.UnicodeChar, key.ScanCode});
    for (const test::TimedKey& key : keys.later)
        setup.keys.push_back({key.at, key.key.UnicodeChar, key.key.ScanCode});
    AheadAndReference boots;
    std::tie(boots.ahead, boots.aheadDisk) = boot_copy(disk, setup);
    setup.readMicrosecondsPerKiB = kSlowRead;
    std::tie(boots.reference, boots.referenceDisk) = boot_copy(disk, setup);
    // A boot that failed has no log; the caller says why.
    if (boots.ahead.contains("log") && boots.reference.contains("log")) {
        EXPECT_TRUE(loaded_ahead(boots.ahead));
        EXPECT_FALSE(loaded_ahead(boots.reference));
    }
    return boots;
}

// Every key sequence boots as it does when nothing is loaded ahead: the same
// menu or none, the same logo or text console, the same record for the
// kernel, the same writes into the package-state store (a trial counts its
// tries); where the menu was asked for, what was loaded ahead is gone.
TEST_F(BootSequenceTest, LoadingAheadChangesNothingForAnyKeySequence)
{
    const std::string settings = fDir / "kernel-settings";
    test::write_file(settings, "load_symbols false\n", 19);
    const std::string disk = Disk("ahead", TestSystem(),
                                  "--old-state 2024-05-01_12:00:00:" + fDir / "ahead.tree/system" +
                                      " --settings kernel=" + settings);
    ASSERT_TRUE(test::run(test::tool_path("orvia-boot") + " state mark-good " + disk +
                          " --state state_2024-05-01_12:00:00 >/dev/null"));
    for (const test::BootKeysCase& keys : test::boot_key_cases()) {
        SCOPED_TRACE(keys.name);
        const auto [ahead, aheadDisk, reference, referenceDisk] =
            boot_with_and_without_ahead(disk, keys);
        ASSERT_TRUE(Started(ahead));
        ASSERT_TRUE(Started(reference));

        const bool menu = (keys.options & BOOT_OPTION_SHOW_MENU) != 0;
        EXPECT_EQ(ahead["menu_calls"], menu ? 1 : 0);
        const bool textConsole = (keys.options & BOOT_OPTION_TEXT_CONSOLE) != 0;
        EXPECT_EQ(ahead["frame_buffer_enabled"], textConsole ? 0 : 1);
        EXPECT_EQ(ahead["frame_buffer_enabled"], reference["frame_buffer_enabled"]);
        // The logo's memory comes before the modules': without the logo,
        // they are loaded again.
        EXPECT_EQ(contains(ahead["log"], "dropping what was loaded ahead"), menu || textConsole);
        EXPECT_EQ(ahead["menu_calls"], reference["menu_calls"]);
        for (const auto& [part, value] : ahead["record"].items())
            EXPECT_EQ(value, reference["record"][part]) << part;
        EXPECT_EQ(ahead["args_size"], reference["args_size"]);
        EXPECT_TRUE(aheadDisk == referenceDisk) << "the store was written otherwise";
        // A menu-shown boot takes no try; the others count one.
        EXPECT_EQ(contains(ahead["log"], "on trial, 2 of 3 tries left"), !menu);
    }
}

// A store that boots an old state once, or keeps one: with the space bar the
// old state loaded ahead is dropped unwritten, and every key boots the state,
// the record and the store's bytes of a boot without anything loaded ahead.
TEST_F(BootSequenceTest, LoadingAheadKeepsTheStoresOneShotAndKeptStates)
{
    // The line naming the state booted, the last one the log has.
    auto booted_state = [](const json& boot) {
        const std::string log = boot["log"];
        const size_t at = log.rfind("boot volume: ");
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    };
    for (const char* command : {"boot-once", "keep"}) {
        const std::string disk = Disk(command, TestSystem(),
                                      "--old-state 2024-05-01_12:00:00:" +
                                          fDir / (std::string(command) + ".tree/system"));
        ASSERT_TRUE(test::run(test::tool_path("orvia-boot") + " state " + command + " " + disk +
                              " 2024-05-01_12:00:00 >/dev/null"));
        for (const test::BootKeysCase& keys : test::boot_key_cases()) {
            if (strcmp(keys.name, "NoKey") != 0 && strcmp(keys.name, "Space") != 0 &&
                strcmp(keys.name, "Escape") != 0)
                continue;
            SCOPED_TRACE(std::string(command) + ", " + keys.name);
            const auto [ahead, aheadDisk, reference, referenceDisk] =
                boot_with_and_without_ahead(disk, keys);
            ASSERT_TRUE(Started(ahead));
            ASSERT_TRUE(Started(reference));
            EXPECT_NE(booted_state(reference), "");
            EXPECT_EQ(booted_state(ahead), booted_state(reference));
            EXPECT_EQ(contains(booted_state(reference), "state \"2024-05-01 12:00:00\""),
                      keys.options != BOOT_OPTION_SHOW_MENU);
            for (const auto& [part, value] : ahead["record"].items())
                EXPECT_EQ(value, reference["record"][part]) << part;
            EXPECT_TRUE(aheadDisk == referenceDisk) << "the store was written otherwise";
        }
    }
}

// A trial on a write-protected disk cannot count its try: the good state is
// booted instead, loaded anew after what was loaded ahead (the logo's memory
// among it) is given up, and the kernel is handed what it is handed without
// anything loaded ahead.
TEST_F(BootSequenceTest, AnUncountedTryLoadsTheGoodStateAsWithoutLoadingAhead)
{
    const std::string disk =
        Disk("protected", TestSystem(),
             "--old-state 2024-05-01_12:00:00:" + fDir / "protected.tree/system");
    ASSERT_TRUE(test::run(test::tool_path("orvia-boot") + " state mark-good " + disk +
                          " --state state_2024-05-01_12:00:00 >/dev/null"));
    test::BootSetup setup;
    setup.disks = {disk};
    setup.graphics = true;
    const json ahead = test::simulate_boot(setup);
    setup.readMicrosecondsPerKiB = kSlowRead;
    const json reference = test::simulate_boot(setup);
    ASSERT_TRUE(Started(ahead));
    ASSERT_TRUE(Started(reference));
    // The kernel is loaded twice with the work ahead, once without it.
    auto kernel_loads = [](const json& boot) {
        const std::string log = boot["log"];
        int count = 0;
        for (size_t at = log.find("load kernel "); at != std::string::npos;
             at = log.find("load kernel ", at + 1))
            count++;
        return count;
    };
    EXPECT_EQ(kernel_loads(ahead), 2);
    EXPECT_EQ(kernel_loads(reference), 1);
    EXPECT_TRUE(contains(ahead["log"], "the try of state \"latest\" cannot be counted"));
    EXPECT_EQ(ahead["frame_buffer_enabled"], 1);
    for (const auto& [part, value] : ahead["record"].items())
        EXPECT_EQ(value, reference["record"][part]) << part;
    for (const auto& [check, result] : ahead["checks"].items())
        EXPECT_TRUE(contains(result, "ok: ")) << check << ": " << result;
}

// The space bar read while the modules are loaded ahead: the loading stops
// between two modules, all of it is dropped, and what the menu chooses
// boots as it would have without anything loaded ahead.
TEST_F(BootSequenceTest, TheMenuAskedForWhileModulesLoadAheadDropsThem)
{
    // Modules that take long to read: test modules, each with 64 KiB of
    // bytes of its own behind it, which do not compress.
    std::map<std::string, std::string> files = TestSystem();
    std::mt19937 random(23);
    for (int i = 0; i < 40; i++) {
        std::vector<unsigned char> bytes = test::read_file(kModule);
        for (int j = 0; j < 65536; j++)
            bytes.push_back((unsigned char)random());
        const std::string module = fDir / ("large_module" + std::to_string(i));
        test::write_file(module, bytes.data(), bytes.size());
        files["system/add-ons/kernel/boot/m" + std::to_string(i)] = module;
    }
    const std::string settings = fDir / "settings";
    test::write_file(settings, "a 1\n", 4);
    const std::string second =
        Disk("second", TestSystem(), "--volume-name Second --settings second=" + settings);
    const std::string first = Disk("first", files, "--settings first=" + settings);

    test::BootSetup setup;
    setup.disks = {second};
    setup.menu = {"choose:Second"};
    setup.readMicrosecondsPerKiB = 55;
    const auto [timing, unused] = boot_copy(first, setup);
    ASSERT_TRUE(Started(timing));
    // A read of the keys that falls while the modules load.
    const uint64_t kernelEnd = phase_end(timing, "kernel");
    const uint64_t modulesEnd = phase_end(timing, "modules");
    uint64_t read = 100000;
    while (read < 300000 && read < kernelEnd + 2000)
        read += 100000;
    ASSERT_LT(read + 2000, modulesEnd) << timing["log"].get<std::string>();

    setup.keys = {{read - 1000, u' ', 0}};
    const auto [ahead, aheadDisk] = boot_copy(first, setup);
    ASSERT_TRUE(Started(ahead));
    const std::string log = ahead["log"];
    const size_t drop = log.find("dropping what was loaded ahead (settings, kernel, ");
    ASSERT_NE(drop, std::string::npos) << log;
    const int dropped = std::stoi(log.substr(log.find(", kernel, ", drop) + 10));
    EXPECT_GT(dropped, 0);
    EXPECT_LT(dropped, (int)files.size() - 1);
    EXPECT_EQ(ahead["menu_calls"], 1);
    EXPECT_EQ(ahead["modules"].size(), test_kernel::kTestModuleCount);
    EXPECT_EQ(ahead["settings"], json::array({"second"}));

    setup.readMicrosecondsPerKiB = kSlowRead;
    const auto [reference, referenceDisk] = boot_copy(first, setup);
    ASSERT_TRUE(Started(reference));
    EXPECT_FALSE(loaded_ahead(reference));
    for (const auto& [part, value] : ahead["record"].items())
        EXPECT_EQ(value, reference["record"][part]) << part;
}

// The store read ahead mounts the volumes of the boot disk up to its EFI
// system partition before the menu mounts the rest: the menu still lists
// the volumes in the order a boot without anything loaded ahead lists them.
TEST_F(BootSequenceTest, TheMenuAfterADropListsTheVolumesInTheirOrder)
{
    const std::string orvia = Disk("orvia", TestSystem());
    const std::string first = Disk("first", TestSystem(), "--volume-name First");
    const std::string second = Disk("second", TestSystem(), "--volume-name Second");
    // Disks of partitions copied from those: "NAME:N:TYPE" takes partition N
    // of NAME's disk, TYPE "linux" or that partition's own type.
    auto compose = [&](const std::string& disk, const std::vector<std::string>& parts) {
        std::string script = "set -e; out='" + disk +
                             "'; rm -f \"$out\"; truncate -s 128M \"$out\"; "
                             "table='label: gpt'; next=2048; ";
        for (const std::string& part : parts) {
            const std::string source = fDir / (part.substr(0, part.find(':')) + ".img");
            const std::string number = part.substr(part.find(':') + 1, 1);
            const std::string type = part.substr(part.rfind(':') + 1);
            script += "line=$(sfdisk -d '" + source + "' | grep '^" + source + number +
                      " :'); start=$(echo \"$line\" | sed 's/.*start= *\\([0-9]*\\),.*/\\1/'); "
                      "size=$(echo \"$line\" | sed 's/.*size= *\\([0-9]*\\),.*/\\1/'); "
                      "type=$(echo \"$line\" | sed 's/.*type=\\([0-9A-F-]*\\),.*/\\1/'); ";
            if (type == "linux")
                script += "type=0FC63DAF-8483-4772-8E79-3D69D8477DE4; ";
            script += "dd if='" + source +
                      "' of=\"$out\" bs=512 skip=$start seek=$next count=$size conv=notrunc "
                      "status=none; table=\"$table\n$next $size $type\"; next=$((next + size)); ";
        }
        script += "printf '%s\\n' \"$table\" | sfdisk -q \"$out\" >/dev/null";
        const std::string file = disk + ".sh";
        test::write_file(file, script.data(), script.size());
        EXPECT_TRUE(test::run("bash '" + file + "'"));
        return disk;
    };
    const std::string bootDisk =
        compose(fDir / "boot-disk.img", {"second:2:linux", "orvia:1:own", "orvia:2:own"});
    const std::string otherDisk =
        compose(fDir / "other-disk.img", {"orvia:1:own", "first:2:linux"});

    // A boot volume found on a later disk is not loaded ahead.
    struct Case {
        const char* name;
        std::vector<std::string> disks;
        json listed;
        bool loadedAhead;
    };
    for (const Case& c : {Case{"another partition before the system partition",
                               {bootDisk},
                               {"Orvia", "Second"},
                               true},
                          Case{"a disk searched before the boot disk",
                               {otherDisk, bootDisk},
                               {"Orvia", "First", "Second"},
                               false}}) {
        SCOPED_TRACE(c.name);
        test::BootSetup setup;
        setup.disks = c.disks;
        setup.menu = {"leave"};
        setup.keys = {{0, u' ', 0}};
        const json ahead = test::simulate_boot(setup);
        setup.readMicrosecondsPerKiB = kSlowRead;
        const json reference = test::simulate_boot(setup);
        ASSERT_TRUE(Started(ahead));
        ASSERT_TRUE(Started(reference));
        EXPECT_EQ(contains(ahead["log"], "dropping what was loaded ahead"), c.loadedAhead);
        EXPECT_FALSE(loaded_ahead(reference));
        EXPECT_EQ(reference["menu_volumes"], json::array({c.listed}));
        EXPECT_EQ(ahead["menu_volumes"], reference["menu_volumes"]);
    }
}

uint64_t little_endian(const unsigned char* bytes, int size)
{
    uint64_t value = 0;
    for (int i = size - 1; i >= 0; i--)
        value = value << 8 | bytes[i];
    return value;
}

// The first 512-byte block at or after `from` that starts with `start`.
uint64_t block_starting(const std::vector<unsigned char>& disk, uint64_t from,
                        const unsigned char* start, size_t size)
{
    for (uint64_t offset = (from + 511) / 512 * 512; offset + size <= disk.size(); offset += 512) {
        if (memcmp(disk.data() + offset, start, size) == 0)
            return offset / 512;
    }
    ADD_FAILURE() << "not on the disk";
    return 0;
}

// The middle of the kernel's first loaded segment, as a block of the disk.
uint64_t kernel_segment_block(const std::vector<unsigned char>& disk)
{
    std::vector<unsigned char> kernel = test::read_file(kKernel);
    const unsigned char* header = kernel.data() + little_endian(&kernel[32], 8);
    while (little_endian(header, 4) != 1 || little_endian(header + 32, 8) == 0)
        header += little_endian(&kernel[54], 2);
    uint64_t middle = little_endian(header + 8, 8) + little_endian(header + 32, 8) / 2;
    return block_starting(disk, 0, kernel.data(), 512) + middle / 512;
}

// Bad sectors where the boot reads nothing, or reads them once with
// success on a second try, do not stop it; one in the kernel or in the
// package the kernel comes from does, and the menu and the kernel's
// failure name the read error.
TEST_F(BootSequenceTest, ReadErrorsFailOnlyWhatTheyHit)
{
    const std::string plain = Disk("plain", TestSystem(), "--plain");
    const std::string packaged = Disk("packaged", TestSystem());
    std::vector<unsigned char> plainBytes = test::read_file(plain);
    std::vector<unsigned char> packagedBytes = test::read_file(packaged);
    // The system partition is the GUID table's second entry.
    const uint64_t volume = little_endian(&packagedBytes[1024 + 128 + 32], 8);
    static const unsigned char kPackageMagic[] = {'f', 'p', 'k', 'g'};
    const uint64_t package = block_starting(packagedBytes, volume * 512, kPackageMagic, 4);
    // 200 KiB into the volume, behind the package: nothing is there.
    const uint64_t unused = volume + 400;
    ASSERT_TRUE(std::all_of(&packagedBytes[unused * 512], &packagedBytes[unused * 512 + 512],
                            [](unsigned char byte) { return byte == 0; }));
    const uint64_t kernel = kernel_segment_block(plainBytes);

    struct {
        const char* name;
        std::string disk;
        uint64_t block;
        unsigned times;
        bool started;
    } cases[] = {
        {"free space near the volume's start", packaged, unused, 0, true},
        {"the package, once", packaged, package + 40, 1, true},
        {"the kernel, once", plain, kernel, 1, true},
        {"the kernel", plain, kernel, 0, false},
        {"the package", packaged, package + 40, 0, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::BootSetup setup;
        setup.disks = {c.disk};
        setup.readFaults = {{c.block, c.times}};
        setup.menu = {"fail"};
        const json boot = test::simulate_boot(setup);
        ASSERT_FALSE(boot.contains("error")) << boot["error"];
        EXPECT_GE(boot["read_errors"], 1) << boot["log"].get<std::string>();
        if (c.started) {
            EXPECT_TRUE(Started(boot));
            EXPECT_EQ(boot["menu_calls"], 0);
            EXPECT_EQ(boot["read_error"], nullptr);
            continue;
        }
        EXPECT_EQ(boot["menu_calls"], 1);
        EXPECT_EQ(boot["read_retries"], 3);
        EXPECT_EQ(boot["read_error"], "Could not read disk 0 at block " + std::to_string(c.block) +
                                          ": Device read error");
        EXPECT_TRUE(contains(boot["log"], "loading kernel failed: 8000a00a!"))
            << boot["log"].get<std::string>();
    }
}

} // namespace
