// Two-partition disks for the boot-volume tests, partitioned by sfdisk (or by
// fdisk for 4096-byte sectors), with the partitions filled by mkfs.fat,
// orvia-mkofs or dd; and the report of orvia-boot volume on them.
#ifndef TESTS_UNIT_BOOTVOL_BOOT_DISK_H
#define TESTS_UNIT_BOOTVOL_BOOT_DISK_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace test
{

// The two partitions lie at these byte offsets, whatever the sector size.
extern const int64_t kSlotOffsets[2];
extern const int64_t kSlotSizes[2];

struct Slot {
    bool native;
    // "" leaves the partition empty, "fat" formats it, "raw:FILE" copies
    // FILE into it, anything else is a directory made into an OFS volume
    // named "Orvia<slot>".
    std::string content;
};

// Writes `image`: table "gpt" or "dos", 512 or 4096-byte sectors. A slot
// that is not native gets the type of an EFI system partition when it holds
// FAT, else a Linux type.
bool make_boot_disk(const std::string& image, const std::string& table, int sectorSize,
                    const Slot (&slots)[2]);

// orvia-boot volume --json on the images (its exit code is not checked);
// `options` go in front of them.
nlohmann::json boot_volume_report(const std::string& images, const std::string& options = "");

// What became of each candidate, in order: the outcome, and ": reason" for
// the candidates not chosen.
std::vector<std::string> candidate_outcomes(const nlohmann::json& report);

} // namespace test

#endif
