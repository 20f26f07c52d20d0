/*
 * Builds a 64 MiB disk image with shell tools and turns the JSON report on it into values a test
 * can compare. make_boot_disk creates the blank file, partition writes the table and fill then
 * puts content at the same byte offsets, so the slot arrays tie the two steps together. Each
 * command goes through run, and the first failing step ends the build with false.
 */
#include "BootDisk.h"

#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace test
{

// Slot 0 covers 1 MiB to 37 MiB, where slot 1 begins; slot 1 ends at 53 MiB, inside the 64 MiB
// image. Offsets and sizes must stay multiples of 4096, as they are divided by either sector size.
// The extern declarations in the header give these constants external linkage.
const int64_t kSlotOffsets[2] = {1 << 20, 37 << 20};
const int64_t kSlotSizes[2] = {36 << 20, 16 << 20};

namespace
{

const char* const kNativeGuid = "8F3A2C71-5D4E-4B09-A6C3-1E7D2B9F0A54";
const char* const kEspGuid = "C12A7328-F81F-11D2-BA4B-00A0C93EC93B";
const char* const kLinuxGuid = "0FC63DAF-8483-4772-8E79-3D69D8477DE4";

std::string type_of(const std::string& table, const Slot& slot)
{
    bool fat = slot.content == "fat";
    // The native flag is tested before the content, so a native slot holding FAT keeps the native
    // type.
    if (table == "gpt")
        return slot.native ? kNativeGuid : fat ? kEspGuid : kLinuxGuid;
    return slot.native ? "eb" : fat ? "c" : "83";
}

bool partition(const std::string& image, const std::string& table, int sectorSize,
               const Slot (&slots)[2])
{
    if (sectorSize == 512) {
        // The doubled backslash leaves \n in the script for the shell's printf to expand.
        std::string script = "label: " + table + "\\n";
        for (int i = 0; i < 2; i++)
            script += "start=" + std::to_string(kSlotOffsets[i] / 512) +
                      ", size=" + std::to_string(kSlotSizes[i] / 512) +
                      ", type=" + type_of(table, slots[i]) + "\\n";
        return run("printf '" + script + "' | sfdisk " + image + " >/dev/null");
    }
    // sfdisk has no sector size of its own for image files; fdisk has.
    std::string script = table == "gpt" ? "g\\n" : "o\\n";
    for (int i = 0; i < 2; i++) {
        // A DOS table makes fdisk ask for primary or extended first, hence the extra "p".
        script += table == "gpt" ? "n\\n" : "n\\np\\n";
        // fdisk adds "+N" to the first sector to get the last one, hence the minus 1: slot 0 at
        // 4096 bytes starts at 256, and "+9215" ends it at 9471, just before slot 1 at 9472.
        script += std::to_string(i + 1) + "\\n" + std::to_string(kSlotOffsets[i] / sectorSize) +
                  "\\n+" + std::to_string(kSlotSizes[i] / sectorSize - 1) + "\\n";
    }
    // Types are set once both partitions exist, because fdisk asks for a partition number only
    // when there is more than one.
    for (int i = 0; i < 2; i++)
        script += "t\\n" + std::to_string(i + 1) + "\\n" + type_of(table, slots[i]) + "\\n";
    return run("printf '" + script + "w\\n' | LC_ALL=C fdisk -b " + std::to_string(sectorSize) +
               " " + image + " >/dev/null 2>&1");
}

bool fill(const std::string& image, int slot, const std::string& content)
{
    std::string offset = std::to_string(kSlotOffsets[slot]);
    if (content.empty())
        return true;
    // mkfs.fat takes the offset in 512-byte sectors but the size in KiB: 2048 and 36864 for slot
    // 0.
    if (content == "fat")
        return run("mkfs.fat -F 32 --offset " + std::to_string(kSlotOffsets[slot] / 512) + " " +
                   image + " " + std::to_string(kSlotSizes[slot] / 1024) + " >/dev/null 2>&1");
    if (content.rfind("raw:", 0) == 0)
        return run(
            "dd if=" + content.substr(4) + " of=" + image +
            " bs=512 conv=notrunc status=none seek=" + std::to_string(kSlotOffsets[slot] / 512));
    return run(tool_path("orvia-mkofs") + " -o " + image + " --offset " + offset + " --size " +
               std::to_string(kSlotSizes[slot]) + " --name Orvia" + std::to_string(slot) + " " +
               content);
}

} // namespace

bool make_boot_disk(const std::string& image, const std::string& table, int sectorSize,
                    const Slot (&slots)[2])
{
    // Removing the old file first makes truncate produce all zeroes, so nothing of an earlier disk
    // shows through in an empty slot.
    if (!run("rm -f " + image + " && truncate -s 64M " + image) ||
        !partition(image, table, sectorSize, slots))
        return false;
    for (int i = 0; i < 2; i++) {
        if (!fill(image, i, slots[i].content))
            return false;
    }
    return true;
}

nlohmann::json boot_volume_report(const std::string& images, const std::string& options)
{
    std::string output;
    // The strings are pasted into a shell line, so `images` may name several files or end in a
    // redirection. "|| true" lets a run that finds no boot volume still deliver its report.
    EXPECT_TRUE(
        run(tool_path("orvia-boot") + " volume --json " + options + " " + images + " || true",
            &output));
    return nlohmann::json::parse(output);
}

std::vector<std::string> candidate_outcomes(const nlohmann::json& report)
{
    std::vector<std::string> result;
    for (const nlohmann::json& candidate : report["candidates"]) {
        std::string outcome = candidate["outcome"];
        if (candidate.contains("reason"))
            outcome += ": " + candidate["reason"].get<std::string>();
        result.push_back(outcome);
    }
    return result;
}

} // namespace test
