#include "DiskImage.h"

#include "Error.h"
#include "NewFile.h"
#include "Programs.h"

namespace mkdisk
{

namespace
{

// A FAT label holds at most 11 characters; this one has 9.
const char* const kEspLabel = "ORVIA-ESP";
const char* const kPartitionScript = "partitions.sfdisk";

std::string number(uint64_t value)
{
    return std::to_string(value);
}

} // namespace

void write_partition_table(const DiskLayout& layout, const DiskTools& tools,
                           const std::string& scratch, const std::string& image)
{
    std::string script = partition_script(layout);
    if (layout.sectorSize == 512) {
        run_checked("writing the partition table", tools.partitioner,
                    {"--quiet", "--no-tell-kernel", image}, scratch, script);
        return;
    }
    // Only fdisk takes another sector size for an image file; it loads the
    // same script, but reports a script it cannot apply only in its output.
    write_new_file(scratch + "/" + kPartitionScript, script);
    std::string output = run_checked("writing the partition table", tools.partitioner,
                                     {"--sector-size", number(layout.sectorSize), image}, scratch,
                                     std::string("I\n") + kPartitionScript + "\nw\n");
    if (output.find("Script successfully applied.") == std::string::npos)
        throw Error("writing the partition table: fdisk did not apply the table:\n" + output);
}

DiskTools find_disk_tools(uint32_t sectorSize)
{
    DiskTools tools;
    // This choice must agree with the branch in write_partition_table, which passes different
    // arguments to each program.
    tools.partitioner =
        sectorSize == 512 ? find_program("sfdisk", "fdisk") : find_program("fdisk", "fdisk");
    tools.mkfsFat = find_program("mkfs.fat", "dosfstools");
    tools.mmd = find_program("mmd", "mtools");
    tools.mcopy = find_program("mcopy", "mtools");
    tools.mkofs = find_sibling("orvia-mkofs");
    return tools;
}

EspWriter::EspWriter(const DiskTools& tools, const std::string& scratch, const std::string& image,
                     PartitionExtent esp, uint32_t sectorSize, const std::string& loader)
    : fThread([=, this]() {
          try {
              // mkfs.fat takes the offset in sectors but the size in 1024-byte blocks: an offset
              // of 1048576 is sector 2048 with 512-byte sectors and 256 with 4096-byte ones.
              std::string sector = number(esp.offset / sectorSize);
              run_checked("formatting the EFI system partition", tools.mkfsFat,
                          {"-F", "32", "-S", number(sectorSize), "-s", "1", "--offset=" + sector,
                           "-h", sector, "-n", kEspLabel, image, number(esp.size / 1024)},
                          scratch);
              // mtools takes the offset after "@@" in bytes, not sectors.
              std::string volume = image + "@@" + number(esp.offset);
              run_checked("writing the EFI system partition", tools.mmd,
                          {"-i", volume, "::/EFI", "::/EFI/BOOT"}, scratch);
              // An absolute path: mtools would take "a:name" for a drive.
              run_checked("copying the loader", tools.mcopy,
                          {"-i", volume, loader, "::/EFI/BOOT/BOOTX64.EFI"}, scratch);
          } catch (...) {
              // An exception that left the thread function would end the process.
              fFailure = std::current_exception();
          }
      })
{
}

EspWriter::~EspWriter()
{
    // After Finish there is nothing left to join. Otherwise this wait is needed, since destroying
    // a joinable thread ends the process.
    if (fThread.joinable())
        fThread.join();
}

void EspWriter::Finish()
{
    // The join must precede the read of fFailure; it makes the thread's write visible without a
    // lock. Call this once: a second join throws.
    fThread.join();
    if (fFailure)
        std::rethrow_exception(fFailure);
}

void write_ofs_volume(const DiskLayout& layout, const DiskTools& tools, const std::string& scratch,
                      const std::string& image, const std::string& volumeTree,
                      const std::string& volumeName, uint32_t blockSize)
{
    ProgramResult result =
        run_program(tools.mkofs,
                    {"--quiet", "-o", image, "--offset", number(layout.ofs.offset), "--size",
                     number(layout.ofs.size), "--block-size", number(blockSize),
                     "--name=" + volumeName, volumeTree},
                    scratch);
    if (result.status != 0 && result.output.find("does not fit") != std::string::npos)
        throw Error("the installation does not fit in the OFS partition of " +
                    number(layout.ofs.size) + " bytes on a disk of " + number(layout.diskSize) +
                    " bytes");
    if (result.status != 0)
        throw Error("writing the OFS volume: orvia-mkofs failed:\n" + result.output);
}

} // namespace mkdisk
