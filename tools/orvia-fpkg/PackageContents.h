// A package read through the loader's reader: its entries as a tree and its
// metadata, for the commands that show, check and extract packages.
#ifndef ORVIA_FPKG_PACKAGE_CONTENTS_H
#define ORVIA_FPKG_PACKAGE_CONTENTS_H

#include <memory>
#include <string>
#include <vector>

#include "package_kit/PackageReaderImpl.h"

namespace fpkg
{

struct ContentEntry {
    std::string path; // relative to the package root
    uint32_t mode = 0;
    uint32_t mtime = 0;
    uint32_t mtimeNanos = 0;
    std::string linkTarget;
    VPackageKit::VFPKG::VPackageData data;
    std::vector<std::string> attributes;
};

// Error output that keeps the reader's messages.
class CollectingErrorOutput : public VPackageKit::VFPKG::VErrorOutput
{
public:
    void PrintErrorVarArgs(const char* format, va_list args) override;
    const std::string& Messages() const { return fMessages; }

private:
    std::string fMessages;
};

class PackageContents
{
public:
    // Opens and parses the package; on failure returns false and leaves the
    // reader's message in Error().
    bool Load(const std::string& path);

    const std::string& Error() const { return fError; }
    const std::vector<ContentEntry>& Entries() const { return fEntries; }
    const std::vector<std::string>& Attributes() const { return fAttributes; }
    const VPackageKit::VFPKG::VPrivate::fpkg_header& Header() const { return fHeader; }

    // Reads an entry's whole contents through the data readers.
    bool ReadData(const ContentEntry& entry, std::vector<uint8_t>& data);

    // What CheckChunks found: compressed chunks are decompressed, which holds
    // each against its checksum (zlib's Adler-32, the zstd frame checksum);
    // stored chunks have none to be held against.
    struct ChunkCounts {
        uint64_t checked = 0;
        // zstd frames written without a checksum: decompressed, not checked.
        uint64_t withoutChecksum = 0;
        uint64_t stored = 0;
    };
    // Reads every chunk of the heap; false with Error() at the first one that
    // cannot be read or decompressed.
    bool CheckChunks(ChunkCounts& counts);

private:
    CollectingErrorOutput fErrorOutput;
    std::unique_ptr<VPackageKit::VFPKG::VPrivate::PackageReaderImpl> fReader;
    VPackageKit::VFPKG::VPrivate::fpkg_header fHeader = {};
    std::vector<ContentEntry> fEntries;
    std::vector<std::string> fAttributes;
    std::string fError;
};

// A readable description of one package attribute value.
std::string describe_attribute(const VPackageKit::VFPKG::VPackageInfoAttributeValue& value);

} // namespace fpkg

#endif
