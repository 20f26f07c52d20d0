// orvia-mkdisk: assembles a bootable disk image from a loader, a directory
// tree and a few files.
#include <CLI/CLI.hpp>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "DiskImage.h"
#include "Error.h"
#include "Options.h"
#include "Programs.h"
#include "ToolCommandLine.h"
#include "VolumeTree.h"
#include "host/ByteCount.h"
#include "host/PendingFile.h"

namespace
{

using mkdisk::Error;
using tool_cli::UsageError;

// The image's name inside the scratch directory. The mkdisk functions get it together with that
// directory, while this file's own system calls join the two into a full path.
const char* const kImageName = "disk.img";

// True for a single directory entry's name. The empty string is refused too, which lets
// is_relative_path reject doubled, leading and trailing slashes.
bool is_component(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// A relative path of plain components: it stays inside the directory it is
// taken relative to.
bool is_relative_path(const std::string& path)
{
    // Checks the parts between slashes one by one. "drivers/bin" gives "drivers" and "bin" and
    // passes; "/a", "a//b" and "a/" each have an empty part, and "a/../b" has "..", so they fail.
    size_t start = 0;
    while (true) {
        size_t end = path.find('/', start);
        if (!is_component(path.substr(start, end == std::string::npos ? end : end - start)))
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// The programs run in the scratch directory: every path they get is absolute.
std::string existing_path(const std::string& path, const std::string& what)
{
    // With a null buffer realpath allocates the result, which has to be freed here. It also fails
    // for a path that does not exist, so one call both checks and resolves.
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        throw Error(what + " " + path + ": " + strerror(errno));
    std::string result = resolved;
    free(resolved);
    return result;
}

// Like existing_path, but also insists on a regular file. Links are already resolved by then, and
// the error shows the path as the user typed it.
std::string existing_file(const std::string& path, const std::string& what)
{
    std::string resolved = existing_path(path, what);
    struct stat st;
    if (stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Error(what + " " + path + ": not a regular file");
    return resolved;
}

// The first bytes of the file, as many as it has up to `size`.
std::string file_start(const std::string& path, size_t size)
{
    std::string bytes(size, '\0');
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        mkdisk::throw_system_error(path);
    bytes.resize(fread(bytes.data(), 1, size, file));
    fclose(file);
    return bytes;
}

uint32_t little_endian(const std::string& bytes, size_t offset, size_t width)
{
    uint32_t value = 0;
    for (size_t i = 0; i < width && offset + i < bytes.size(); i++)
        value |= (uint32_t)(uint8_t)bytes[offset + i] << (8 * i);
    return value;
}

// The loader boots an x86-64 ELF64 kernel; anything else would only show
// the boot menu.
void check_kernel(const std::string& path)
{
    std::string header = file_start(path, 20);
    if (header.size() < 20 || header.compare(0, 4,
                                             "\x7f"
                                             "ELF") != 0)
        throw Error("--kernel " + path + ": not an ELF image");
    if (header[4] != 2 || little_endian(header, 18, 2) != 62)
        throw Error("--kernel " + path + ": not a 64-bit x86 ELF image");
}

// The firmware starts an x86-64 PE image: "MZ", then at the offset in its
// 0x3c the PE signature and the machine.
void check_loader(const std::string& path)
{
    std::string start = file_start(path, 0x40);
    uint32_t peOffset = little_endian(start, 0x3c, 4);
    std::string image =
        start.size() == 0x40 && start.compare(0, 2, "MZ") == 0 && peOffset < (1u << 20)
            ? file_start(path, peOffset + 6)
            : "";
    if (image.size() < peOffset + 6 || image.compare(peOffset, 4, std::string("PE\0\0", 4)) != 0)
        throw Error("--loader " + path + ": not a PE image");
    if (little_endian(image, peOffset + 4, 2) != 0x8664)
        throw Error("--loader " + path + ": not an x86-64 PE image");
}

// "PLACE=FILE" or "PLACE:FILE" as `form` shows. State names hold times
// ("state_2024-05-01_12:00:00"): after a colon the file follows the last one.
mkdisk::PlacedFile split_placed(const std::string& text, const std::string& option,
                                const std::string& form)
{
    size_t at = form.find('=') != std::string::npos ? text.find('=') : text.rfind(':');
    if (at == std::string::npos || at == 0 || at + 1 == text.size())
        throw UsageError(option + " " + text + ": expected " + form);
    return {text.substr(0, at), text.substr(at + 1)};
}

// The directory beside the output where everything is written before the
// finished image is renamed to the output; gone when this ends.
class ScratchDirectory
{
public:
    explicit ScratchDirectory(const std::string& output)
    {
        // "/img/disk.img" gives "/img/.disk.img.orvia-mkdisk-XXXXXX". Being in the output's own
        // directory keeps the final rename within one file system, where rename works.
        size_t slash = output.rfind('/');
        std::string pattern =
            output.substr(0, slash + 1) + "." + output.substr(slash + 1) + ".orvia-mkdisk-XXXXXX";
        // mkdtemp replaces the X's in the string itself, so `pattern` holds the real name only
        // after this call.
        if (mkdtemp(pattern.data()) == nullptr)
            mkdisk::throw_system_error("creating a scratch directory beside " + output);
        fPath = pattern;
    }
    // Also runs while an exception unwinds make_disk, hence the remove_all form that reports
    // through an error code and does not throw for file system errors.
    ~ScratchDirectory()
    {
        std::error_code error;
        std::filesystem::remove_all(fPath, error);
    }
    const std::string& Path() const { return fPath; }

private:
    std::string fPath;
};

// Values that need parsing or checking before they fit into Options; resolve does that. The other
// options are bound to Options directly.
struct CommandLine {
    std::string size, table = "gpt", loader;
    std::vector<std::string> modules, settings, oldStates;
};

void resolve(mkdisk::Options& options, const CommandLine& line)
{
    if (!line.size.empty() && (!parse_byte_count(line.size, options.size) || options.size == 0))
        throw UsageError("--size " + line.size + ": not a size larger than 0");
    options.table = line.table == "mbr" ? mkdisk::TableKind::kPcMap : mkdisk::TableKind::kGpt;
    if (options.volumeName.empty() || options.volumeName.size() > 31 ||
        options.volumeName.find('/') != std::string::npos)
        throw UsageError("--volume-name: 1 to 31 bytes without '/'");

    std::string defaultLoader = mkdisk::own_directory() + "/efi/BOOTX64.EFI";
    if (!line.loader.empty())
        options.loader = existing_file(line.loader, "--loader");
    else if (access(defaultLoader.c_str(), F_OK) == 0)
        options.loader = existing_file(defaultLoader, "loader");
    else
        throw Error("no loader: give --loader BOOTX64.EFI (there is none at " + defaultLoader +
                    ")");

    check_loader(options.loader);
    if (!options.kernel.empty()) {
        options.kernel = existing_file(options.kernel, "--kernel");
        check_kernel(options.kernel);
    }
    for (const std::string& text : line.modules) {
        mkdisk::PlacedFile module = split_placed(text, "--module", "DIR=FILE");
        if (!is_relative_path(module.place))
            throw UsageError("--module " + text +
                             ": DIR must be a relative path below add-ons/kernel");
        module.file = existing_file(module.file, "--module");
        options.modules.push_back(module);
    }
    for (const std::string& text : line.settings) {
        mkdisk::PlacedFile settings = split_placed(text, "--settings", "NAME=FILE");
        if (!is_component(settings.place))
            throw UsageError("--settings " + text + ": NAME must be a plain file name");
        settings.file = existing_file(settings.file, "--settings");
        options.settings.push_back(settings);
    }
    if (options.plain && !line.oldStates.empty())
        throw UsageError("--old-state needs a packaged installation (not --plain)");
    for (const std::string& text : line.oldStates) {
        mkdisk::PlacedFile state = split_placed(text, "--old-state", "NAME:FILE");
        if (state.place.rfind("state_", 0) != 0)
            state.place = "state_" + state.place;
        if (!is_component(state.place))
            throw UsageError("--old-state " + text + ": NAME must be a plain directory name");
        state.file = existing_path(state.file, "--old-state");
        options.oldStates.push_back(state);
    }

    if (!options.tree.empty()) {
        options.tree = existing_path(options.tree, "TREE_DIR");
        if (!std::filesystem::is_directory(options.tree))
            throw Error("TREE_DIR " + options.tree + ": not a directory");
    }
    size_t slash = options.output.rfind('/');
    std::string directory = existing_path(
        slash == std::string::npos ? "." : options.output.substr(0, slash + 1), "directory of");
    std::string name = options.output.substr(slash == std::string::npos ? 0 : slash + 1);
    if (!is_component(name))
        throw UsageError("-o " + options.output + ": not a file name");
    options.output = directory + "/" + name;
    if (!options.tree.empty() &&
        (directory == options.tree || directory.rfind(options.tree + "/", 0) == 0))
        throw Error("the disk cannot be written inside TREE_DIR " + options.tree);
}

// One line of what was written, as the partitioning and file system tools
// end.
void print_summary(const mkdisk::Options& options, const mkdisk::DiskLayout& layout)
{
    printf("orvia-mkdisk: wrote %s: %s (%llu bytes), %s: EFI system partition of %s, OFS "
           "partition \"%s\" of %s, %s\n",
           options.output.c_str(), human_byte_count(layout.diskSize).c_str(),
           (unsigned long long)layout.diskSize,
           options.table == mkdisk::TableKind::kGpt ? "GPT" : "PC partition map",
           human_byte_count(layout.esp.size).c_str(), options.volumeName.c_str(),
           human_byte_count(layout.ofs.size).c_str(), options.plain ? "plain" : "packaged");
}

void make_disk(const mkdisk::Options& options)
{
    mkdisk::DiskTools tools = mkdisk::find_disk_tools(options.sectorSize);
    if (!options.plain)
        mkdisk::find_sibling("orvia-fpkg");
    mkdisk::catch_interrupts();
    ScratchDirectory scratch(options.output);

    std::string image = scratch.Path() + "/" + kImageName;
    uint64_t espSize =
        mkdisk::esp_size(options.sectorSize, std::filesystem::file_size(options.loader));
    // The ESP's place does not depend on the installation: the image grows
    // behind it once the installation's size is known.
    mkdisk::PartitionExtent esp{mkdisk::kGrain, espSize};
    host::PendingFile disk(options.output, image);
    if (ftruncate(disk.FD(), esp.offset + esp.size) != 0)
        mkdisk::throw_system_error(image);
    mkdisk::EspWriter espWriter(tools, scratch.Path(), kImageName, esp, options.sectorSize,
                                options.loader);

    std::string volumeTree = mkdisk::build_volume_tree(options, scratch.Path());
    uint32_t blockSize = options.sectorSize > 2048 ? options.sectorSize : 2048;
    mkdisk::DiskLayout layout = mkdisk::plan_disk(options.table, options.sectorSize, options.size,
                                                  espSize, mkdisk::ofs_size(volumeTree, blockSize));
    if (ftruncate(disk.FD(), layout.diskSize) != 0)
        mkdisk::throw_system_error(image);
    mkdisk::write_partition_table(layout, tools, scratch.Path(), kImageName);
    mkdisk::write_ofs_volume(layout, tools, scratch.Path(), kImageName, volumeTree,
                             options.volumeName, blockSize);
    espWriter.Finish();
    mkdisk::check_interrupt();
    disk.Commit();
    if (!options.quiet)
        print_summary(options, layout);
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"orvia-mkdisk: write a bootable Orvia disk image: an EFI system partition "
                 "holding the loader and an OFS partition holding the installation"};
    mkdisk::Options options;
    CommandLine line;
    app.add_option("-o,--output", options.output, "disk image to write")->required();
    app.add_option("--size", line.size,
                   "disk size in bytes (K, M, G suffixes); default: what the contents need");
    app.add_option("--table", line.table, "partition table: GUID (gpt) or PC map (mbr)")
        ->check(CLI::IsMember({"gpt", "mbr"}));
    app.add_option("--sector-size", options.sectorSize, "logical sector size of the disk")
        ->check(CLI::IsMember({512, 4096}));
    app.add_option("--loader", line.loader,
                   "the loader, EFI/BOOT/BOOTX64.EFI of the EFI system partition; default: "
                   "efi/BOOTX64.EFI beside orvia-mkdisk, when it is there");
    app.add_flag("--plain", options.plain,
                 "system files as plain files in system/, not in a system package");
    app.add_option("--compression", options.compression,
                   "heap compression of the packages written (default zstd)")
        ->check(CLI::IsMember({"zstd", "zlib", "none"}));
    app.add_option("--kernel", options.kernel, "the kernel, system/kernel_x86_64");
    app.add_option("--module", line.modules,
                   "a module, put into system/add-ons/kernel/DIR (repeatable)")
        ->type_name("DIR=FILE")
        ->allow_extra_args(false);
    app.add_option("--settings", line.settings,
                   "a settings file, home/config/settings/kernel/drivers/NAME (repeatable)")
        ->type_name("NAME=FILE")
        ->allow_extra_args(false);
    app.add_option("--old-state", line.oldStates,
                   "a package file (or a directory to package) of an older package state "
                   "NAME (\"state_\" is prepended when missing); repeatable, also for more "
                   "files of one state")
        ->type_name("NAME:FILE")
        ->allow_extra_args(false);
    app.add_option("--volume-name", options.volumeName, "name of the OFS volume (default Orvia)");
    app.add_flag("-q,--quiet", options.quiet, "no summary line");
    app.add_option("TREE_DIR", options.tree,
                   "the installation's files: system/ goes into the system package (but "
                   "system/packages and system/settings), the rest onto the volume as it is");
    app.footer("The kernel and modules given are added to the system files of TREE_DIR (and "
               "replace files of the same name). The programs sfdisk (fdisk for 4096-byte "
               "sectors), mkfs.fat and mtools come from the distribution; orvia-fpkg and "
               "orvia-mkofs from beside orvia-mkdisk. The image is written beside DISK and "
               "renamed to it when it is complete.");
    tool_cli::set_up(app, "orvia-mkdisk", app.get_footer());
    if (std::optional<int> status = tool_cli::parse(app, "orvia-mkdisk", argc, argv))
        return *status;

    try {
        resolve(options, line);
        make_disk(options);
    } catch (const std::exception& error) {
        fprintf(stderr, "orvia-mkdisk: %s\n", error.what());
        if (int signal = mkdisk::interrupt_signal()) {
            ::signal(signal, SIG_DFL);
            raise(signal);
        }
        return tool_cli::exit_status_of(error);
    }
    return 0;
}
