// One whole boot on the simulated machine: efi_main with the firmware's
// disks over disk images, from the heap to the jump into the kernel. The loader keeps its state in
// globals (devices, partitions, descriptors, the kernel arguments), so every boot runs in a child
// process of its own, which reports what it saw.
#ifndef TESTS_SIM_BOOT_SIMULATED_BOOT_H
#define TESTS_SIM_BOOT_SIMULATED_BOOT_H

#include <nlohmann/json.hpp>

#include "firmware/Disks.h"

#include <string>
#include <vector>

namespace test
{

struct BootSetup {
    // Disk images; the first is the disk the machine booted from.
    std::vector<std::string> disks;
    // The space bar held at start: the menu is shown first.
    bool showMenu = false;
    // Escape held at start: the loader stays on the text console.
    bool textConsole = false;
    // The firmware offers a graphics mode of 1024 x 768.
    bool graphics = false;
    // The loader was started from the firmware's shell, off another device
    // than the disks: it starts whatever they hold.
    bool fromShell = false;
    // What each call of the boot menu does, in turn (the last one repeats):
    // "fail" returns an error, "leave" returns STATUS_OK without a change,
    // "choose:NAME" sets the boot volume to the volume of that name,
    // "block:PATH" adds PATH to the blocklist.
    std::vector<std::string> menu = {"fail"};
    // Blocks of the first disk whose reads fail.
    std::vector<sim::DiskOptions::ReadFault> readFaults;
    // Keys held at start (at 0) or pressed at a time of the machine's clock,
    // in microseconds.
    struct Key {
        uint64_t at;
        char16_t character;
        uint16_t scanCode;
    };
    std::vector<Key> keys;
    // How long reading a KiB of a disk takes.
    uint64_t readMicrosecondsPerKiB = 0;
    // The loader may write the disks.
    bool writable = false;
};

// What the boot did, as JSON:
//   "started"      platform_start_kernel was reached
//   "returned"     main returned (the value in "result")
//   "halt"         why the machine stopped otherwise
//   "log", "screen"  the debug log and the console's text
//   "read_errors"  disk reads the firmware failed; "read_retries" those tried
//                  again; "read_error" the last read that failed for good, as
//                  the menu says it, or null
//   "menu_calls"   how often the boot menu ran; "menu_had_volume" for each
//                  call whether a boot volume was set when it began,
//                  "menu_bootable" for each call what is_bootable says of
//                  every mounted volume (by name), "menu_volumes" for each
//                  call the bootable volumes' names in the order it lists them
//   "args_size", "args_version", "frame_buffer_enabled", "microcode_size", "kernel" (the kernel
//   image's name), "modules" (names in load order), "settings" (names of
//   the driver settings list, newest first), "message_aligned",
//   "message_size", "message_copied" (the bytes equal gBootVolume's),
//   "packaged" (the message's flag), "record" (what the kernel is handed
//   that does not depend on where the firmware put the pages: the kernel
//   addresses and sizes of the images, the kernel-argument ranges and every
//   region, each settings text, the loader's pages held), "checks" (after the hand-off, every check
//   of the test kernel over the state the kernel was entered in: name ->
//   "ok: ..." or "FAILED: ...")
nlohmann::json simulate_boot(const BootSetup& setup);

// orvia-mkdisk on a tree; `options` go before it. The image is `disk`.
bool make_disk(const std::string& disk, const std::string& tree, const std::string& options = "");

} // namespace test

#endif
