// Writes a package file (version 2, minor version 1) of a directory tree.
#ifndef ORVIA_FPKG_PACKAGE_WRITER_H
#define ORVIA_FPKG_PACKAGE_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace fpkg
{

// One item of package metadata, already split into its parts.
struct Version {
    std::string major, minor, micro, preRelease;
    uint32_t revision = 0;
};

struct Resolvable {
    std::string name;
    bool hasVersion = false;
    Version version;
    bool hasCompatible = false;
    Version compatible;
};

struct ResolvableExpression {
    std::string name;
    bool hasOperator = false;
    uint32_t op = 0;
    Version version;
};

struct WritableFile {
    std::string path;
    bool hasUpdateType = false;
    uint32_t updateType = 0;
    bool isDirectory = false;
};

struct SettingsFile {
    std::string path;
    std::string templatePath;
    bool isDirectory = false;
};

struct User {
    std::string name, realName, home, shell;
    std::vector<std::string> groups;
};

struct PackageInfo {
    std::string name, summary, description, vendor, packager;
    bool hasArchitecture = false;
    uint64_t architecture = 0;
    bool hasFlags = false;
    uint64_t flags = 0;
    bool hasVersion = false;
    Version version;
    std::vector<std::string> copyrights, licenses, urls, sourceUrls, replaces, groups;
    std::vector<std::string> postInstallScripts, preUninstallScripts;
    std::string checksum, installPath, basePackage;
    std::vector<Resolvable> provides;
    // requires, supplements, conflicts, freshens
    std::vector<ResolvableExpression> expressions[4];
    std::vector<WritableFile> writableFiles;
    std::vector<SettingsFile> settingsFiles;
    std::vector<User> users;
};

// The order of the file contents in the heap: the one in which the table of
// contents lists the files, its reverse, or a shuffle of it that is the same
// for the same tree every time. Other writers do not always store the
// contents in the listed order; a reader that follows the listing then
// reads the heap back and forth.
enum class HeapOrder { Listed, Reverse, Shuffled };

struct WriterOptions {
    uint16_t compression = 2; // 0 none, 1 zlib, 2 zstd
    int level = -1;           // -1: the library's default
    HeapOrder order = HeapOrder::Listed;
};

// What write_package wrote.
struct WrittenPackage {
    uint64_t entries;  // files, directories and links
    uint64_t fileSize; // bytes of the package file
    uint64_t heapSize; // bytes of the heap before compression
};

// Writes `sourceDir` as a package, reading each file's contents only when
// they go into the file; throws std::runtime_error on failure. zstd chunks
// carry the frame checksum, which the reader's decompression verifies.
WrittenPackage write_package(const std::string& output, const std::string& sourceDir,
                             const PackageInfo& info, const WriterOptions& options);

} // namespace fpkg

#endif
