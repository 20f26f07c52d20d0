// Runs the package reader over bytes in memory and records what it reports.
#ifndef TESTS_PACKAGE_KIT_READER_HARNESS_H
#define TESTS_PACKAGE_KIT_READER_HARNESS_H

#include <memory>
#include <string>
#include <vector>

#include "package_kit/PackageReaderImpl.h"
#include "support/MemoryIO.h"

namespace harness
{

using namespace VPackageKit::VFPKG;
using namespace VPackageKit::VFPKG::VPrivate;

class StringErrorOutput : public VErrorOutput
{
public:
    void PrintErrorVarArgs(const char* format, va_list args) override;
    std::string messages;
};

struct RecordedEntry {
    std::string path;
    uint32 mode = 0;
    uint32 mtime = 0;
    std::string symlink;
    VPackageData data;
    std::vector<std::string> attributes;
};

// Logs every callback as a line: "entry PATH", "attribute PATH NAME",
// "done PATH", "package KIND ...", "error".
class RecordingHandler : public VPackageContentHandler
{
public:
    status_t HandleEntry(VPackageEntry* entry) override;
    status_t HandleEntryAttribute(VPackageEntry* entry, VPackageEntryAttribute* attribute) override;
    status_t HandleEntryDone(VPackageEntry* entry) override;
    status_t HandlePackageAttribute(const VPackageInfoAttributeValue& value) override;
    void HandleErrorOccurred() override;

    std::vector<std::string> log;
    std::vector<RecordedEntry> entries;
    std::vector<VPackageInfoAttributeValue> values;
    std::vector<std::vector<std::string>> userGroups;
};

// The package reader over a copy of `bytes`.
struct Reading {
    explicit Reading(const std::vector<uint8>& bytes);

    status_t Init(uint32 flags = 0);
    // Init and ParseContent with the recording handler.
    status_t Parse(uint32 flags = 0);
    // The whole data of a recorded entry through the data readers.
    std::string Data(const RecordedEntry& entry);

    std::vector<uint8> file;
    StringErrorOutput errors;
    VMemoryIO io;
    PackageReaderImpl reader;
    RecordingHandler handler;
};

std::string path_of(VPackageEntry* entry);

} // namespace harness

#endif
