// The boot menu run on a simulated machine over disks written by
// orvia-mkdisk: the keys a test scripts, the screens they led to, and what
// the menu handed on (the safe-mode settings text, the boot volume).
#ifndef TESTS_UNIT_BOOTMENU_BOOT_MENU_FIXTURE_H
#define TESTS_UNIT_BOOTMENU_BOOT_MENU_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/HostVolumes.h"
#include "loader/PathBlocklist.h"
#include "support/TestSupport.h"
#include "unit/menu/ConsoleScript.h"

namespace test
{

// An installation tree: a kernel and a few add-ons at several depths.
void make_tree(const std::string& directory);

// orvia-mkdisk on the tree with the extra options; the disk's path.
std::string make_disk(const TempDir& dir, const std::string& name, const std::string& options);

// The item rows of a menu screen (the label area, trimmed), up to the last
// row that is not empty.
std::vector<std::string> item_rows(const Screen& screen);

// The newest safe-mode settings text handed to the kernel; "" when none.
std::string safe_mode_text();

class BootMenuTest : public ::testing::Test
{
protected:
    // Starts the machine (80 x 40 text screen) with these processors and
    // opens the disks, the first as the boot disk.
    void Open(const std::vector<std::string>& disks, const sim::MachineOptions& options = {});
    // Runs the boot menu with the keys; its result.
    status_t Run(std::initializer_list<Key> keys);

    BootVolume& Volume() { return fVolumes.GetBootVolume(); }
    const Screen& ScreenAt(size_t index) { return fScript->Screens().at(index); }

    TempDir fDir;
    std::unique_ptr<ConsoleScript> fScript;
    host::HostVolumes fVolumes;
    PathBlocklist fBlocklist;
};

} // namespace test

#endif
