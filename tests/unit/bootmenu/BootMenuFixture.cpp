/*
 * Builds the disks and runs the boot menu for the menu tests. A test makes a tree, writes it to a
 * disk image, calls Open() to start the machine and open the volumes, then Run() to play the keys;
 * afterwards it reads the recorded screens and the settings left in gKernelArgs.
 */
#include "BootMenuFixture.h"

#include "loader/driver_settings.h"
#include "loader/kernel_args.h"
#include "loader/safemode.h"
#include "loader/user_menu.h"
#include "platform/efi/acpi.h"
#include "platform/efi/smp.h"

namespace test
{

void make_tree(const std::string& directory)
{
    ASSERT_TRUE(run("mkdir -p " + directory +
                    "/system/add-ons/kernel/drivers/bin "
                    "&& printf KERNEL > " +
                    directory + "/system/kernel_x86_64 && printf d > " + directory +
                    "/system/add-ons/kernel/drivers/bin/disk && printf n > " + directory +
                    "/system/add-ons/kernel/drivers/bin/net && printf a > " + directory +
                    "/system/add-ons/kernel/audio && printf l > " + directory + "/system/lib"));
}

std::string make_disk(const TempDir& dir, const std::string& name, const std::string& options)
{
    std::string disk = dir / name;
    EXPECT_TRUE(run(tool_path("orvia-mkdisk") + " -o " + disk + " " + options));
    return disk;
}

std::vector<std::string> item_rows(const Screen& screen)
{
    std::vector<std::string> rows;
    size_t used = 0;
    // Items start at row 8 and the last four rows are left out, so a 40-row screen gives rows 8 to
    // 35.
    for (int row = 8; row < (int)screen.rows.size() - 4; row++) {
        rows.push_back(trimmed(screen.Text(11, row, 59)));
        if (!rows.back().empty())
            used = rows.size();
    }
    // Blank rows between items stay, those after the last item go.
    rows.resize(used);
    return rows;
}

std::string safe_mode_text()
{
    for (driver_settings_entry* entry = gKernelArgs.driver_settings_list; entry != nullptr;
         entry = entry->next) {
        if (strcmp(entry->name, SAFEMODE_SETTINGS_NAME) == 0)
            return std::string(entry->buffer.Pointer(), entry->size);
    }
    return "";
}

void BootMenuTest::Open(const std::vector<std::string>& disks, const sim::MachineOptions& given)
{
    sim::MachineOptions options = given;
    // The size overrides the caller's, as the tests name fixed rows and columns.
    options.columns = 80;
    options.rows = 40;
    fScript = std::make_unique<ConsoleScript>(options);
    acpi_init();
    smp_init();
    host::VolumeOptions volumeOptions;
    // Saving the syslog writes to the disk image.
    volumeOptions.writable = true;
    std::string error;
    ASSERT_EQ(fVolumes.Open(disks, volumeOptions, &error), STATUS_OK) << error;
}

status_t BootMenuTest::Run(std::initializer_list<Key> keys)
{
    // Keys queued earlier come before these, so a test may fill fScript itself and pass an empty
    // list.
    fScript->Add(keys);
    return user_menu(fVolumes.GetBootVolume(), fBlocklist);
}

} // namespace test
