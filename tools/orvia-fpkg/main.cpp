// orvia-fpkg: creates package files and lists, shows, checks and extracts
// them through the loader's own reader.
#include <CLI/CLI.hpp>

#include <sys/stat.h>
#include <zstd.h>

#include <cstdio>
#include <iostream>

#include "PackageContents.h"
#include "PackageExtraction.h"
#include "PackageOptions.h"
#include "PackageWriter.h"
#include "ToolCommandLine.h"
#include "host/ByteCount.h"

namespace
{

// Prints the message, ending it with one newline, and throws CLI::RuntimeError, so control never
// returns to the caller. The throw passes through the subcommand's callback to the parser macro in
// main, which turns the code into the exit status without printing more. Callers therefore need no
// return after it.
void fail(const std::string& message, int code = 1)
{
    std::cerr << message;
    // The emptiness test comes first because back() on an empty string is undefined; an empty
    // message prints nothing at all.
    if (!message.empty() && message.back() != '\n')
        std::cerr << '\n';
    throw CLI::RuntimeError(code);
}

// Ends the command through fail() when loading fails, so the subcommands only receive contents
// that Load accepted and need no check of their own. They share this one way of opening a package.
fpkg::PackageContents load(const std::string& path)
{
    fpkg::PackageContents contents;
    if (!contents.Load(path))
        fail(path + ": " + contents.Error());
    return contents;
}

// Builds the ten-character mode column of the list command. Octal 0100644 gives "-rw-r--r--" and
// 040755 gives "drwxr-xr-x". Types other than directory and symbolic link show as '-', and the
// set-id and sticky bits are not shown.
std::string mode_text(uint32_t mode)
{
    char type = S_ISDIR(mode) ? 'd' : S_ISLNK(mode) ? 'l' : '-';
    std::string text(1, type);
    const char* letters = "rwxrwxrwx";
    // 0400 is the owner's read bit; shifting it right by i walks the nine permission bits in the
    // order of the letters, down to 0001 for execution by others.
    for (int i = 0; i < 9; i++)
        text += (mode & (0400 >> i)) ? letters[i] : '-';
    return text;
}

// Compares whole path components: with the prefix "lib", both "lib" and "lib/a.so" match, but
// "library" does not, because the character after the prefix is 'r' and not '/'. An empty prefix,
// which is what list has when PATH is not given, matches every entry. The size test comes before
// the index into path.
bool under(const std::string& path, const std::string& prefix)
{
    return prefix.empty() || path == prefix ||
           (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
            path[prefix.size()] == '/');
}

void add_create(CLI::App& app)
{
    auto* command = app.add_subcommand("create", "write a package of a directory tree");
    auto output = std::make_shared<std::string>();
    auto source = std::make_shared<std::string>();
    auto compression = std::make_shared<std::string>("zstd");
    auto heapOrder = std::make_shared<std::string>("listed");
    auto options = std::make_shared<fpkg::WriterOptions>();
    auto info = std::make_shared<fpkg::PackageInfo>();
    auto version = std::make_shared<std::string>();
    auto raw = std::make_shared<std::map<std::string, std::vector<std::string>>>();
    auto architecture = std::make_shared<int64_t>(-1);
    auto flags = std::make_shared<int64_t>(-1);
    auto quiet = std::make_shared<bool>(false);

    command->add_option("-o,--output", *output, "package file to write")->required();
    command->add_option("--compression", *compression, "heap compression")
        ->check(CLI::IsMember({"none", "zlib", "zstd"}));
    command->add_option("--level", options->level,
                        "compression level: zlib 0 to 9, zstd 1 to the library's maximum");
    command
        ->add_option("--heap-order", *heapOrder,
                     "order of the file contents in the heap: listed (as the table of "
                     "contents lists the files), reverse, or shuffled (the same for the same "
                     "tree every time)")
        ->check(CLI::IsMember({"listed", "reverse", "shuffled"}));
    command->add_option("--name", info->name, "package name");
    command->add_option("--package-version,--version", *version,
                        "the package's version: major.minor.micro~prerelease-revision");
    command->add_option("--summary", info->summary, "one-line summary");
    command->add_option("--description", info->description, "description");
    command->add_option("--vendor", info->vendor, "vendor");
    command->add_option("--packager", info->packager, "packager");
    command->add_option("--architecture", *architecture, "architecture number (0 to 10)")
        ->check(CLI::Range(0, 10));
    command->add_option("--flags", *flags, "package flags (0 to 255)")->check(CLI::Range(0, 255));
    command->add_option("--checksum", info->checksum, "checksum");
    command->add_option("--install-path", info->installPath, "install path");
    command->add_option("--base-package", info->basePackage, "base package");
    for (const char* name :
         {"copyright", "license", "url", "source-url", "replaces", "group", "post-install-script",
          "pre-uninstall-script", "provides", "requires", "supplements", "conflicts", "freshens",
          "global-writable-file", "user-settings-file", "user"}) {
        command->add_option(std::string("--") + name, (*raw)[name],
                            std::string("package ") + name + " (repeatable)");
    }
    command->add_flag("-q,--quiet", *quiet, "no summary line");
    command->add_option("SOURCE_DIR", *source, "directory to package")->required();

    command->callback([=]() {
        static const std::map<std::string, uint16_t> kCompressions = {
            {"none", 0}, {"zlib", 1}, {"zstd", 2}};
        options->compression = kCompressions.at(*compression);
        static const std::map<std::string, fpkg::HeapOrder> kOrders = {
            {"listed", fpkg::HeapOrder::Listed},
            {"reverse", fpkg::HeapOrder::Reverse},
            {"shuffled", fpkg::HeapOrder::Shuffled}};
        options->order = kOrders.at(*heapOrder);
        int maxLevel = *compression == "zlib" ? 9 : *compression == "zstd" ? ZSTD_maxCLevel() : 0;
        if (options->level != -1 && *compression != "none" &&
            (options->level < (*compression == "zlib" ? 0 : 1) || options->level > maxLevel)) {
            fail("orvia-fpkg: --level " + std::to_string(options->level) + ": " + *compression +
                     " takes a level from " + (*compression == "zlib" ? "0" : "1") + " to " +
                     std::to_string(maxLevel),
                 tool_cli::kExitUsage);
        }
        try {
            if (!version->empty()) {
                info->hasVersion = true;
                info->version = fpkg::parse_version("version", *version);
            }
            if (*architecture >= 0) {
                info->hasArchitecture = true;
                info->architecture = (uint64_t)*architecture;
            }
            if (*flags >= 0) {
                info->hasFlags = true;
                info->flags = (uint64_t)*flags;
            }
            auto& r = *raw;
            info->copyrights = r["copyright"];
            info->licenses = r["license"];
            info->urls = r["url"];
            info->sourceUrls = r["source-url"];
            info->replaces = r["replaces"];
            info->groups = r["group"];
            info->postInstallScripts = r["post-install-script"];
            info->preUninstallScripts = r["pre-uninstall-script"];
            for (const std::string& text : r["provides"])
                info->provides.push_back(fpkg::parse_resolvable("provides", text));
            const char* kinds[] = {"requires", "supplements", "conflicts", "freshens"};
            for (int kind = 0; kind < 4; kind++) {
                for (const std::string& text : r[kinds[kind]])
                    info->expressions[kind].push_back(fpkg::parse_expression(kinds[kind], text));
            }
            for (const std::string& text : r["global-writable-file"]) {
                info->writableFiles.push_back(
                    fpkg::parse_writable_file("global-writable-file", text));
            }
            for (const std::string& text : r["user-settings-file"])
                info->settingsFiles.push_back(
                    fpkg::parse_settings_file("user-settings-file", text));
            for (const std::string& text : r["user"])
                info->users.push_back(fpkg::parse_user("user", text));
            fpkg::WrittenPackage written = fpkg::write_package(*output, *source, *info, *options);
            if (!*quiet)
                std::cout << "orvia-fpkg: wrote " << *output << ": "
                          << human_byte_count(written.fileSize) << " (" << written.fileSize
                          << " bytes), " << written.entries << " entries, "
                          << human_byte_count(written.heapSize) << " of data"
                          << (*compression == "none" ? "" : ", " + *compression + " compressed")
                          << "\n";
        } catch (const std::exception& error) {
            fail(std::string("orvia-fpkg: ") + error.what(), tool_cli::exit_status_of(error));
        }
    });
}

void add_list(CLI::App& app)
{
    auto* command = app.add_subcommand("list", "list the entries of a package");
    auto file = std::make_shared<std::string>();
    auto prefix = std::make_shared<std::string>();
    command->add_option("FILE", *file, "package file")->required();
    command->add_option("PATH", *prefix, "only entries at or below this path");
    command->callback([=]() {
        fpkg::PackageContents contents = load(*file);
        bool listed = false;
        for (const fpkg::ContentEntry& entry : contents.Entries()) {
            if (!under(entry.path, *prefix))
                continue;
            listed = true;
            std::cout << mode_text(entry.mode) << ' ' << std::setw(10) << entry.data.Size() << ' '
                      << entry.path;
            if (S_ISLNK(entry.mode))
                std::cout << " -> " << entry.linkTarget;
            std::cout << '\n';
        }
        if (!listed && !prefix->empty())
            fail("orvia-fpkg: no entry \"" + *prefix + "\" in the package");
    });
}

// Searches linearly for an exact path and returns the first match. The result refers to an entry
// of the contents, so the caller must keep those alive while using it.
const fpkg::ContentEntry& find_entry(const fpkg::PackageContents& contents, const std::string& path)
{
    for (const fpkg::ContentEntry& entry : contents.Entries()) {
        if (entry.path == path)
            return entry;
    }
    fail("orvia-fpkg: no entry \"" + path + "\" in the package");
    // Never reached, because fail() throws; it shows the compiler that no path leaves the function
    // without a value.
    throw CLI::RuntimeError(1);
}

void add_cat(CLI::App& app)
{
    auto* command = app.add_subcommand("cat", "write a file of a package to standard output");
    auto file = std::make_shared<std::string>();
    auto path = std::make_shared<std::string>();
    command->add_option("FILE", *file, "package file")->required();
    command->add_option("PATH", *path, "entry path")->required();
    command->callback([=]() {
        fpkg::PackageContents contents = load(*file);
        const fpkg::ContentEntry& entry = find_entry(contents, *path);
        // Directories and links are refused before anything is read, so standard output stays
        // empty for them.
        if (S_ISDIR(entry.mode))
            fail("orvia-fpkg: \"" + *path + "\" is a directory, not a file");
        if (S_ISLNK(entry.mode))
            fail("orvia-fpkg: \"" + *path + "\" is a symbolic link to \"" + entry.linkTarget +
                 "\", not a file");
        std::vector<uint8_t> data;
        // The whole file is read into memory before the first byte is written, so a read that
        // fails leaves no partial output.
        if (!contents.ReadData(entry, data))
            fail(*file + ": " + contents.Error());
        // write() takes the byte count, so zero bytes in the data pass through unchanged.
        std::cout.write((const char*)data.data(), (std::streamsize)data.size());
    });
}

void add_info(CLI::App& app)
{
    auto* command = app.add_subcommand("info", "describe a package");
    auto file = std::make_shared<std::string>();
    command->add_option("FILE", *file, "package file")->required();
    command->callback([=]() {
        using VPackageKit::VFPKG::fpkg_from_big_endian;
        fpkg::PackageContents contents = load(*file);
        const auto& header = contents.Header();
        // Indexed by the compression number in the header, so the order must stay 0 none, 1 zlib,
        // 2 zstd, as in the create command.
        static const char* const kCompressions[] = {"none", "zlib", "zstd"};
        // Header fields are stored big-endian, so each one is converted before it is printed or
        // used in arithmetic.
        uint64_t uncompressed = fpkg_from_big_endian(header.heap_size_uncompressed);
        std::cout << "format: " << fpkg_from_big_endian(header.version) << '.'
                  << fpkg_from_big_endian(header.minor_version) << '\n'
                  << "total size: " << fpkg_from_big_endian(header.total_size) << '\n'
                  << "compression: " << kCompressions[fpkg_from_big_endian(header.heap_compression)]
                  << '\n'
                  << "heap size compressed: " << fpkg_from_big_endian(header.heap_size_compressed)
                  << '\n'
                  << "heap size uncompressed: " << uncompressed << '\n'
                  << "chunks: " << (uncompressed + 65535) / 65536 << '\n'
                  << "TOC size: " << fpkg_from_big_endian(header.toc_length) << '\n'
                  << "package attributes size: " << fpkg_from_big_endian(header.attributes_length)
                  << '\n'
                  << "entries: " << contents.Entries().size() << '\n';
        for (const std::string& attribute : contents.Attributes())
            std::cout << attribute << '\n';
    });
}

void add_extract(CLI::App& app)
{
    auto* command = app.add_subcommand("extract", "write the tree of a package to a directory");
    auto file = std::make_shared<std::string>();
    auto directory = std::make_shared<std::string>();
    auto force = std::make_shared<bool>(false);
    command->add_option("FILE", *file, "package file")->required();
    command->add_option("DIR", *directory, "target directory")->required();
    command->add_flag("--force", *force, "replace files and links that are in the way");
    command->callback([=]() {
        fpkg::PackageContents contents = load(*file);
        try {
            fpkg::extract_package(contents, *directory, *force);
        } catch (const std::runtime_error& error) {
            fail(error.what());
        }
    });
}

void add_verify(CLI::App& app)
{
    auto* command = app.add_subcommand(
        "verify", "parse the TOC and attributes, decompress every chunk (checking its checksum) "
                  "and read every entry; says which chunks carry no checksum");
    auto file = std::make_shared<std::string>();
    command->add_option("FILE", *file, "package file")->required();
    command->callback([=]() {
        fpkg::PackageContents contents = load(*file);
        fpkg::PackageContents::ChunkCounts chunks;
        if (!contents.CheckChunks(chunks))
            fail(*file + ": " + contents.Error());
        uint64_t bytes = 0;
        for (const fpkg::ContentEntry& entry : contents.Entries()) {
            std::vector<uint8_t> data;
            if (!contents.ReadData(entry, data))
                fail(*file + ": " + contents.Error());
            bytes += data.size();
        }
        using VPackageKit::VFPKG::fpkg_from_big_endian;
        uint16_t compression = fpkg_from_big_endian(contents.Header().heap_compression);
        std::cout << *file << ": OK: TOC and package attributes parsed, "
                  << contents.Entries().size() << " entries, " << bytes << " bytes of data read; "
                  << chunks.checked << " compressed chunks checked"
                  << (chunks.checked == 0 ? ""
                      : compression == VPackageKit::VFPKG::FPKG_COMPRESSION_ZLIB
                          ? " (zlib Adler-32)"
                          : " (zstd frame checksums)");
        if (chunks.withoutChecksum != 0)
            std::cout << "; " << chunks.withoutChecksum
                      << " compressed chunks carry no checksum (zstd frames without one)";
        std::cout << "; " << chunks.stored << " stored chunks carry no checksum\n";
    });
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"orvia-fpkg: create, list, show, check and extract package files"};
    app.require_subcommand(1);
    add_create(app);
    add_list(app);
    add_cat(app);
    add_info(app);
    add_extract(app);
    add_verify(app);
    tool_cli::set_up(app, "orvia-fpkg",
                     "orvia-fpkg --version prints this program's version; on create, --version "
                     "is the package's version (also --package-version).");
    return tool_cli::parse(app, "orvia-fpkg", argc, argv).value_or(tool_cli::kExitSuccess);
}
