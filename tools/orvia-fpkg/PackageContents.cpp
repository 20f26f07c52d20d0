#include "PackageContents.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "HostFileIO.h"
#include "package_kit/PackageDataReader.h"
#include "support/MallocIO.h"

using namespace VPackageKit;
using namespace VPackageKit::VFPKG;
using namespace VPackageKit::VFPKG::VPrivate;

namespace fpkg
{

void CollectingErrorOutput::PrintErrorVarArgs(const char* format, va_list args)
{
    // vsnprintf cuts a message at 1023 characters and still terminates it. Messages are joined
    // without a separator, so line breaks have to come from the reader's own text.
    char buffer[1024];
    vsnprintf(buffer, sizeof(buffer), format, args);
    fMessages += buffer;
}

namespace
{

// Receives the reader's callbacks during one ParseContent() call and turns each entry into a
// ContentEntry and each package attribute into a line of text.
class ContentCollector : public VPackageContentHandler
{
public:
    ContentCollector(std::vector<ContentEntry>& entries, std::vector<std::string>& attributes)
        : fEntries(entries), fAttributes(attributes)
    {
    }

    status_t HandleEntry(VPackageEntry* entry) override
    {
        ContentEntry content;
        std::string path = entry->Name();
        // Walks up to the root and puts each parent's name in front: entry "c" in "b" in "a" grows
        // from "c" to "b/c" to "a/b/c".
        for (VPackageEntry* parent = entry->Parent(); parent != nullptr; parent = parent->Parent())
            path = std::string(parent->Name()) + "/" + path;
        content.path = path;
        content.mode = entry->Mode();
        content.mtime = entry->ModifiedTime().seconds;
        content.mtimeNanos = entry->ModifiedTime().nanos;
        // Assigning a null pointer to a std::string is undefined, so linkTarget stays empty for an
        // entry without a link path.
        if (entry->SymlinkPath() != nullptr)
            content.linkTarget = entry->SymlinkPath();
        content.data = entry->Data();
        // The token is the entry's index plus one, taken before the push: the first entry gets 1.
        // An index stays valid when the vector grows and moves its elements, which a pointer to
        // the element would not.
        entry->SetUserToken((void*)(uintptr_t)(fEntries.size() + 1));
        fEntries.push_back(content);
        return STATUS_OK;
    }

    status_t HandleEntryAttribute(VPackageEntry* entry, VPackageEntryAttribute* attribute) override
    {
        // Undoes the plus one from HandleEntry(): token 1 means fEntries[0]. Token 0 stands for an
        // entry that was never recorded, and its attribute is skipped.
        size_t index = (uintptr_t)entry->UserToken();
        if (index > 0)
            fEntries[index - 1].attributes.push_back(attribute->Name());
        return STATUS_OK;
    }

    status_t HandleEntryDone(VPackageEntry*) override { return STATUS_OK; }

    status_t HandlePackageAttribute(const VPackageInfoAttributeValue& value) override
    {
        fAttributes.push_back(describe_attribute(value));
        return STATUS_OK;
    }

    void HandleErrorOccurred() override {}

private:
    // Both lists belong to the caller and must outlive the collector.
    std::vector<ContentEntry>& fEntries;
    std::vector<std::string>& fAttributes;
};

// Maps null to an empty string, since building a std::string from null is undefined.
std::string text(const char* string)
{
    return string != nullptr ? string : "";
}

// Joins the parts in the form that parse_version() accepts: 1, 2, 3, "beta" and revision 4 give
// "1.2.3~beta-4". Null parts are left out together with their separator, and a revision of 0
// counts as none.
std::string version_text(const VPackageVersionData& version)
{
    std::string result = text(version.major);
    if (version.minor != nullptr)
        result += "." + text(version.minor);
    if (version.micro != nullptr)
        result += "." + text(version.micro);
    if (version.preRelease != nullptr)
        result += "~" + text(version.preRelease);
    if (version.revision != 0)
        result += "-" + std::to_string(version.revision);
    return result;
}

// Indexed by the operator code, so the order matters: "<" is 0 and ">" is 5, the same codes that
// parse_expression() assigns.
const char* const kOperators[] = {"<", "<=", "==", "!=", ">=", ">"};

} // namespace

std::string describe_attribute(const VPackageInfoAttributeValue& value)
{
    static const std::map<int, const char*> kLabels = {
        {PACKAGE_INFO_NAME, "name"},
        {PACKAGE_INFO_SUMMARY, "summary"},
        {PACKAGE_INFO_DESCRIPTION, "description"},
        {PACKAGE_INFO_VENDOR, "vendor"},
        {PACKAGE_INFO_PACKAGER, "packager"},
        {PACKAGE_INFO_ARCHITECTURE, "architecture"},
        {PACKAGE_INFO_VERSION, "version"},
        {PACKAGE_INFO_COPYRIGHTS, "copyright"},
        {PACKAGE_INFO_LICENSES, "license"},
        {PACKAGE_INFO_PROVIDES, "provides"},
        {PACKAGE_INFO_REQUIRES, "requires"},
        {PACKAGE_INFO_SUPPLEMENTS, "supplements"},
        {PACKAGE_INFO_CONFLICTS, "conflicts"},
        {PACKAGE_INFO_FRESHENS, "freshens"},
        {PACKAGE_INFO_REPLACES, "replaces"},
        {PACKAGE_INFO_FLAGS, "flags"},
        {PACKAGE_INFO_URLS, "url"},
        {PACKAGE_INFO_SOURCE_URLS, "source-url"},
        {PACKAGE_INFO_CHECKSUM, "checksum"},
        {PACKAGE_INFO_INSTALL_PATH, "install-path"},
        {PACKAGE_INFO_BASE_PACKAGE, "base-package"},
        {PACKAGE_INFO_GLOBAL_WRITABLE_FILES, "global-writable-file"},
        {PACKAGE_INFO_USER_SETTINGS_FILES, "user-settings-file"},
        {PACKAGE_INFO_USERS, "user"},
        {PACKAGE_INFO_GROUPS, "group"},
        {PACKAGE_INFO_POST_INSTALL_SCRIPTS, "post-install-script"},
        {PACKAGE_INFO_PRE_UNINSTALL_SCRIPTS, "pre-uninstall-script"},
        {PACKAGE_INFO_ENUM_COUNT, "none"},
    };
    // at() throws std::out_of_range for an ID that the table lacks, so a new attribute ID needs a
    // label there even if the switch below handles it.
    std::string label = kLabels.at(value.attributeID);
    std::string result;
    // The ID decides which member of the value holds the data, so each case reads just the member
    // that belongs to it.
    switch (value.attributeID) {
    case PACKAGE_INFO_ARCHITECTURE:
    case PACKAGE_INFO_FLAGS:
        result = std::to_string(value.unsignedInt);
        break;
    case PACKAGE_INFO_VERSION:
        result = version_text(value.version);
        break;
    case PACKAGE_INFO_PROVIDES:
        result = text(value.resolvable.name);
        // With both versions present the line reads, for example, "provides: foo = 1.2 compat >=
        // 1.0".
        if (value.resolvable.haveVersion)
            result += " = " + version_text(value.resolvable.version);
        if (value.resolvable.haveCompatibleVersion)
            result += " compat >= " + version_text(value.resolvable.compatibleVersion);
        break;
    case PACKAGE_INFO_REQUIRES:
    case PACKAGE_INFO_SUPPLEMENTS:
    case PACKAGE_INFO_CONFLICTS:
    case PACKAGE_INFO_FRESHENS:
        result = text(value.resolvableExpression.name);
        // Code 4 with version 1.2 gives "requires: foo >= 1.2"; without an operator the name
        // stands alone.
        if (value.resolvableExpression.haveOpAndVersion)
            result += std::string(" ") + kOperators[value.resolvableExpression.op] + " " +
                      version_text(value.resolvableExpression.version);
        break;
    case PACKAGE_INFO_GLOBAL_WRITABLE_FILES:
        result = text(value.globalWritableFileInfo.path) + " update-type " +
                 std::to_string(value.globalWritableFileInfo.updateType);
        if (value.globalWritableFileInfo.isDirectory)
            result += " directory";
        break;
    case PACKAGE_INFO_USER_SETTINGS_FILES:
        result = text(value.userSettingsFileInfo.path);
        if (value.userSettingsFileInfo.templatePath != nullptr)
            result += " template " + text(value.userSettingsFileInfo.templatePath);
        if (value.userSettingsFileInfo.isDirectory)
            result += " directory";
        break;
    case PACKAGE_INFO_USERS:
        result = text(value.user.name) + " real-name \"" + text(value.user.realName) + "\" home " +
                 text(value.user.home) + " shell " + text(value.user.shell) + " groups";
        for (size_t i = 0; i < value.user.groupCount; i++)
            result += " " + text(value.user.groups[i]);
        break;
    case PACKAGE_INFO_ENUM_COUNT:
        break;
    // The remaining IDs, such as name, summary and license, carry a plain string.
    default:
        result = text(value.string);
        break;
    }
    return label + ": " + result;
}

bool PackageContents::Load(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fError = "cannot open \"" + path + "\": " + std::strerror(errno) + "\n";
        return false;
    }
    // The reader seeks: a pipe or a terminal would read as an empty file.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fError = "not a regular file (a package is read at offsets: save it to a file first)\n";
        return false;
    }
    fReader = std::make_unique<PackageReaderImpl>(&fErrorOutput);
    HostFileIO* file = new HostFileIO(fd);
    status_t status = fReader->Init(file, true, 0, &fHeader);
    if (status == STATUS_OK) {
        ContentCollector collector(fEntries, fAttributes);
        status = fReader->ParseContent(&collector);
    }
    if (status != STATUS_OK) {
        fError = fErrorOutput.Messages();
        if (fError.empty())
            fError = std::string(boot::strerror(status)) + "\n";
        return false;
    }
    return true;
}

bool PackageContents::ReadData(const ContentEntry& entry, std::vector<uint8_t>& data)
{
    VAbstractBufferedDataReader* reader = nullptr;
    VPackageDataReaderFactory factory;
    status_t status = factory.CreatePackageDataReader(fReader->RawHeapReader(), entry.data, reader);
    if (status == STATUS_OK) {
        // The buffer gets the entry's full size up front and is filled by one read from offset 0.
        // After a failed read it keeps that size, so callers must go by the return value.
        data.resize(entry.data.Size());
        status = reader->ReadData(0, data.data(), data.size());
        delete reader;
    }
    if (status != STATUS_OK) {
        // Holds everything the reader has printed so far for this object, followed by a line that
        // names the entry.
        fError = fErrorOutput.Messages();
        fError += entry.path + ": " + boot::strerror(status) + "\n";
        return false;
    }
    return true;
}

bool PackageContents::CheckChunks(ChunkCounts& counts)
{
    PackageFileHeapReader* heap = fReader->RawHeapReader();
    const size_t chunkSize = PackageFileHeapReader::kChunkSize;
    bool zstd = fpkg_from_big_endian(fHeader.heap_compression) == FPKG_COMPRESSION_ZSTD;
    std::vector<uint8_t> chunk(chunkSize);
    for (size_t i = 0; i < heap->ChunkCount(); i++) {
        uint64_t start = heap->Offsets()[i];
        uint64_t end =
            i + 1 < heap->ChunkCount() ? heap->Offsets()[i + 1] : heap->CompressedHeapSize();
        size_t size =
            (size_t)std::min<uint64_t>(chunkSize, heap->UncompressedHeapSize() - i * chunkSize);
        // The zstd frame header's descriptor byte follows the 4-byte magic;
        // bit 2 says whether the frame ends with a checksum.
        uint8_t frameHeader[5] = {};
        status_t status = end - start == size || !zstd
                              ? STATUS_OK
                              : heap->File()->ReadAtExactly(heap->HeapOffset() + (off_t)start,
                                                            frameHeader, sizeof(frameHeader));
        if (status == STATUS_OK)
            status = heap->ReadData((off_t)(i * chunkSize), chunk.data(), size);
        if (status != STATUS_OK) {
            fError = fErrorOutput.Messages() + "heap chunk " + std::to_string(i) + " at offset " +
                     std::to_string(heap->HeapOffset() + start) + ": " + boot::strerror(status) +
                     "\n";
            return false;
        }
        if (end - start == size)
            counts.stored++;
        else if (zstd && (frameHeader[4] & 0x04) == 0)
            counts.withoutChecksum++;
        else
            counts.checked++;
    }
    return true;
}

} // namespace fpkg
