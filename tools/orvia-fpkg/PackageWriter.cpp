#include "PackageWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>

#include "PackageHeapWriter.h"
#include "host/PendingFile.h"
#include "host/StoredFileTypes.h"
#include "package_kit/FPKGDefs.h"

using namespace VPackageKit::VFPKG;

namespace fpkg
{

namespace
{

// Reads errno, so it has to be called right after the operation that failed.
std::runtime_error failure(const std::string& what, const std::string& path)
{
    return std::runtime_error(what + " \"" + path + "\": " + std::strerror(errno));
}

// Writes the low `bytes` bytes of the value, highest first: 0x1234 in two bytes becomes 0x12 0x34.
// Higher bits are dropped, so the width must fit the value.
void put_be(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; i--)
        out.push_back((uint8_t)(value >> (8 * i)));
}

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC
// 0x02. The loop tests at its end so that 0 still gives one byte.
void put_leb128(std::vector<uint8_t>& out, uint64_t value)
{
    do {
        uint8_t byte = value & 0x7f;
        value >>= 7;
        if (value != 0)
            byte |= 0x80;
        out.push_back(byte);
    } while (value != 0);
}

// One section: a string table and the attribute bytes after it.
class Section
{
public:
    // A section is written twice: first only counting how often each string
    // is used (strings used more than once go to the table, the others
    // inline), then for real.
    void FreezeStrings()
    {
        fCounting = false;
        // The map is sorted, so the table order depends on the strings alone. Each string's index
        // is its position in fStrings, taken just before it is added.
        for (const auto& [string, uses] : fUses) {
            // An empty string would end the table.
            if (uses > 1 && !string.empty()) {
                fIndex[string] = fStrings.size();
                fStrings.push_back(string);
            }
        }
    }

    // Lets callers hold back work that must happen once, such as adding file data to the heap.
    bool Counting() const { return fCounting; }

    void String(uint8_t id, const std::string& value, bool hasChildren = false)
    {
        // The counting pass must see the same strings as the writing pass; otherwise the choice
        // between table and inline would rest on wrong counts.
        if (fCounting) {
            fUses[value]++;
            return;
        }
        auto found = fIndex.find(value);
        if (found != fIndex.end()) {
            put_leb128(fAttributes,
                       fpkg_attribute_tag(id, FPKG_ATTRIBUTE_TYPE_STRING,
                                          FPKG_ATTRIBUTE_ENCODING_STRING_TABLE, hasChildren));
            put_leb128(fAttributes, found->second);
        } else {
            // A string used once is cheaper inline, without a table entry and an index. The zero
            // byte after it marks its end.
            put_leb128(fAttributes,
                       fpkg_attribute_tag(id, FPKG_ATTRIBUTE_TYPE_STRING,
                                          FPKG_ATTRIBUTE_ENCODING_STRING_INLINE, hasChildren));
            fAttributes.insert(fAttributes.end(), value.begin(), value.end());
            fAttributes.push_back(0);
        }
    }

    void Unsigned(uint8_t id, uint64_t value)
    {
        if (fCounting)
            return;
        // The encoding is the base-2 logarithm of the width: 200 gives 0 and one byte, 300 gives 1
        // and two bytes, 70000 gives 2 and four bytes.
        uint8_t encoding = value <= 0xff ? 0 : value <= 0xffff ? 1 : value <= 0xffffffffu ? 2 : 3;
        put_leb128(fAttributes, fpkg_attribute_tag(id, FPKG_ATTRIBUTE_TYPE_UINT, encoding, false));
        put_be(fAttributes, value, 1 << encoding);
    }

    void InlineData(uint8_t id, const std::vector<uint8_t>& data)
    {
        if (fCounting)
            return;
        put_leb128(fAttributes, fpkg_attribute_tag(id, FPKG_ATTRIBUTE_TYPE_RAW,
                                                   FPKG_ATTRIBUTE_ENCODING_RAW_INLINE, false));
        put_leb128(fAttributes, data.size());
        fAttributes.insert(fAttributes.end(), data.begin(), data.end());
    }

    // Stores just the size and the offset in the uncompressed heap; the caller adds the bytes
    // there. Unlike the other writers it does not test for the counting pass, so the caller must.
    void HeapData(uint8_t id, uint64_t size, uint64_t offset)
    {
        put_leb128(fAttributes, fpkg_attribute_tag(id, FPKG_ATTRIBUTE_TYPE_RAW,
                                                   FPKG_ATTRIBUTE_ENCODING_RAW_HEAP, false));
        put_leb128(fAttributes, size);
        put_leb128(fAttributes, offset);
    }

    // A zero byte closes a list of attributes. Each attribute written with hasChildren needs one
    // matching End() after its children, and the section itself needs one at the top level.
    void End()
    {
        if (!fCounting)
            fAttributes.push_back(0);
    }

    uint64_t StringsCount() const { return fStrings.size(); }
    uint64_t StringsLength() const
    {
        // Each string takes its length plus a terminator, and a table that is not empty ends with
        // one more zero byte: "a" and "bc" take 2 + 3 + 1 = 6. This must agree with AppendTo(),
        // because the header records the result.
        uint64_t length = fStrings.empty() ? 0 : 1;
        for (const std::string& string : fStrings)
            length += string.size() + 1;
        return length;
    }

    void AppendTo(std::vector<uint8_t>& out) const
    {
        for (const std::string& string : fStrings) {
            out.insert(out.end(), string.begin(), string.end());
            out.push_back(0);
        }
        if (!fStrings.empty())
            out.push_back(0);
        out.insert(out.end(), fAttributes.begin(), fAttributes.end());
    }

    uint64_t Length() const { return StringsLength() + fAttributes.size(); }

private:
    // True until FreezeStrings(); while it is set, nothing is added to fAttributes.
    bool fCounting = true;
    // How often each string was passed to String() in the counting pass.
    std::map<std::string, int> fUses;
    // Position of each table string in fStrings, written in place of the string itself.
    std::map<std::string, uint64_t> fIndex;
    std::vector<std::string> fStrings;
    std::vector<uint8_t> fAttributes;
};

struct Entry {
    std::string name;
    std::string path;
    struct stat stat;
    std::string linkTarget;
    std::vector<uint8_t> inlineData; // contents small enough for the TOC
    std::vector<Entry> children;
};

bool in_heap(const Entry& entry)
{
    return S_ISREG(entry.stat.st_mode) && (uint64_t)entry.stat.st_size > kFPKGMaxInlineDataSize;
}

// Reads the file's `size` bytes in pieces, passing each on; a file whose size
// changed since it was listed is refused rather than packaged half.
template <typename Consumer>
void read_file(const std::string& path, uint64_t size, Consumer consume)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw failure("cannot read", path);
    std::vector<uint8_t> buffer(std::min<uint64_t>(size + 1, 1 << 20));
    uint64_t total = 0;
    bool grown = false;
    while (true) {
        ssize_t bytes = read(fd, buffer.data(), buffer.size());
        if (bytes < 0 && errno == EINTR)
            continue;
        if (bytes < 0) {
            std::runtime_error error = failure("cannot read", path);
            close(fd);
            throw error;
        }
        if (bytes == 0)
            break;
        if (total + bytes > size) {
            grown = true;
            break;
        }
        consume(buffer.data(), (size_t)bytes);
        total += bytes;
    }
    close(fd);
    if (grown || total != size)
        throw std::runtime_error("\"" + path + "\" changed while it was packaged");
}

void scan(const std::string& path, Entry& entry)
{
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr)
        throw failure("cannot list", path);
    std::vector<std::string> names;
    while (dirent* item = readdir(dir)) {
        if (strcmp(item->d_name, ".") != 0 && strcmp(item->d_name, "..") != 0)
            names.push_back(item->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        Entry child;
        child.name = name;
        child.path = path + "/" + name;
        if (lstat(child.path.c_str(), &child.stat) != 0)
            throw failure("cannot stat", child.path);
        if (S_ISDIR(child.stat.st_mode)) {
            scan(child.path, child);
        } else if (S_ISLNK(child.stat.st_mode)) {
            std::vector<char> target(child.stat.st_size + 1);
            ssize_t length = readlink(child.path.c_str(), target.data(), target.size());
            if (length < 0)
                throw failure("cannot read link", child.path);
            child.linkTarget.assign(target.data(), (size_t)length);
        } else {
            host::check_stored_file_type(child.path, child.stat.st_mode);
            if (!in_heap(child))
                read_file(child.path, child.stat.st_size, [&](const uint8_t* data, size_t size) {
                    child.inlineData.insert(child.inlineData.end(), data, data + size);
                });
        }
        entry.children.push_back(std::move(child));
    }
}

// Where each file in the heap starts.
using HeapOffsets = std::map<const Entry*, uint64_t>;

// File contents larger than the inline limit are in the heap at `offsets`.
uint64_t write_entries(const Entry& entry, Section& toc, const HeapOffsets& offsets)
{
    uint64_t entries = 0;
    for (const Entry& child : entry.children) {
        entries++;
        toc.String(FPKG_ATTRIBUTE_ID_DIRECTORY_ENTRY, child.name, true);
        uint8_t type = S_ISDIR(child.stat.st_mode)   ? FPKG_FILE_TYPE_DIRECTORY
                       : S_ISLNK(child.stat.st_mode) ? FPKG_FILE_TYPE_SYMLINK
                                                     : FPKG_FILE_TYPE_FILE;
        if (type != FPKG_FILE_TYPE_FILE)
            toc.Unsigned(FPKG_ATTRIBUTE_ID_FILE_TYPE, type);
        toc.Unsigned(FPKG_ATTRIBUTE_ID_FILE_PERMISSIONS, child.stat.st_mode & 07777);
        toc.Unsigned(FPKG_ATTRIBUTE_ID_FILE_MTIME, (uint32_t)child.stat.st_mtim.tv_sec);
        if (child.stat.st_mtim.tv_nsec != 0)
            toc.Unsigned(FPKG_ATTRIBUTE_ID_FILE_MTIME_NANOS, (uint32_t)child.stat.st_mtim.tv_nsec);
        if (type == FPKG_FILE_TYPE_SYMLINK) {
            toc.String(FPKG_ATTRIBUTE_ID_SYMLINK_PATH, child.linkTarget);
        } else if (in_heap(child)) {
            if (!toc.Counting())
                toc.HeapData(FPKG_ATTRIBUTE_ID_DATA, child.stat.st_size, offsets.at(&child));
        } else if (!child.inlineData.empty()) {
            toc.InlineData(FPKG_ATTRIBUTE_ID_DATA, child.inlineData);
        }
        entries += write_entries(child, toc, offsets);
        toc.End();
    }
    return entries;
}

// The files whose contents go to the heap, in the order of the listing.
void collect_heap_files(const Entry& entry, std::vector<const Entry*>& files)
{
    for (const Entry& child : entry.children) {
        if (in_heap(child))
            files.push_back(&child);
        collect_heap_files(child, files);
    }
}

void reorder(std::vector<const Entry*>& files, HeapOrder order)
{
    if (order == HeapOrder::Reverse)
        std::reverse(files.begin(), files.end());
    if (order != HeapOrder::Shuffled)
        return;
    // The standard fixes mt19937_64's numbers, not how std::shuffle uses
    // them: this shuffle is the same with every library.
    std::mt19937_64 random(20240501);
    for (size_t i = files.size(); i > 1; i--)
        std::swap(files[i - 1], files[random() % i]);
}

// A version's major part with the other parts as its children.
void write_version(Section& s, uint8_t majorId, const Version& version)
{
    // The children flag is set even when the other parts are empty; the End() below then closes an
    // empty list.
    s.String(majorId, version.major, true);
    if (!version.minor.empty())
        s.String(FPKG_ATTRIBUTE_ID_PACKAGE_VERSION_MINOR, version.minor);
    if (!version.micro.empty())
        s.String(FPKG_ATTRIBUTE_ID_PACKAGE_VERSION_MICRO, version.micro);
    if (!version.preRelease.empty())
        s.String(FPKG_ATTRIBUTE_ID_PACKAGE_VERSION_PRE_RELEASE, version.preRelease);
    // Revision 0 means none, as in version_text().
    if (version.revision != 0)
        s.Unsigned(FPKG_ATTRIBUTE_ID_PACKAGE_VERSION_REVISION, version.revision);
    s.End();
}

void write_info(const PackageInfo& info, Section& s)
{
    // An empty value counts as not given and writes no attribute, whereas the list writer below
    // writes each element it is handed.
    auto plain = [&](uint8_t id, const std::string& value) {
        if (!value.empty())
            s.String(id, value);
    };
    auto list = [&](uint8_t id, const std::vector<std::string>& values) {
        for (const std::string& value : values)
            s.String(id, value);
    };
    plain(FPKG_ATTRIBUTE_ID_PACKAGE_NAME, info.name);
    plain(FPKG_ATTRIBUTE_ID_PACKAGE_SUMMARY, info.summary);
    plain(FPKG_ATTRIBUTE_ID_PACKAGE_DESCRIPTION, info.description);
    plain(FPKG_ATTRIBUTE_ID_PACKAGE_VENDOR, info.vendor);
    plain(FPKG_ATTRIBUTE_ID_PACKAGE_PACKAGER, info.packager);
    if (info.hasFlags)
        s.Unsigned(FPKG_ATTRIBUTE_ID_PACKAGE_FLAGS, info.flags);
    if (info.hasArchitecture)
        s.Unsigned(FPKG_ATTRIBUTE_ID_PACKAGE_ARCHITECTURE, info.architecture);
    if (info.hasVersion)
        write_version(s, FPKG_ATTRIBUTE_ID_PACKAGE_VERSION_MAJOR, info.version);
    list(FPKG_ATTRIBUTE_ID_PACKAGE_COPYRIGHT, info.copyrights);
    list(FPKG_ATTRIBUTE_ID_PACKAGE_LICENSE, info.licenses);
    for (const Resolvable& provides : info.provides) {
        // The flag given to String() and the End() below must go by the same condition, or the
        // closing zero byte would be missing or out of place.
        bool children = provides.hasVersion || provides.hasCompatible;
        s.String(FPKG_ATTRIBUTE_ID_PACKAGE_PROVIDES, provides.name, children);
        if (provides.hasVersion)
            write_version(s, FPKG_ATTRIBUTE_ID_PACKAGE_VERSION_MAJOR, provides.version);
        // The compatible version has its own ID for the major part, which tells it apart from the
        // version above.
        if (provides.hasCompatible)
            write_version(s, FPKG_ATTRIBUTE_ID_PACKAGE_PROVIDES_COMPATIBLE, provides.compatible);
        if (children)
            s.End();
    }
    for (int kind = 0; kind < 4; kind++) {
        for (const ResolvableExpression& expression : info.expressions[kind]) {
            // The index into info.expressions is added to the ID for requires, so the four IDs
            // must be consecutive and in the same order as that array.
            s.String(FPKG_ATTRIBUTE_ID_PACKAGE_REQUIRES + kind, expression.name,
                     expression.hasOperator);
            if (expression.hasOperator) {
                s.Unsigned(FPKG_ATTRIBUTE_ID_PACKAGE_RESOLVABLE_OPERATOR, expression.op);
                write_version(s, FPKG_ATTRIBUTE_ID_PACKAGE_VERSION_MAJOR, expression.version);
                s.End();
            }
        }
    }
    list(FPKG_ATTRIBUTE_ID_PACKAGE_REPLACES, info.replaces);
    plain(FPKG_ATTRIBUTE_ID_PACKAGE_CHECKSUM, info.checksum);
    list(FPKG_ATTRIBUTE_ID_PACKAGE_URL, info.urls);
    list(FPKG_ATTRIBUTE_ID_PACKAGE_SOURCE_URL, info.sourceUrls);
    plain(FPKG_ATTRIBUTE_ID_PACKAGE_INSTALL_PATH, info.installPath);
    plain(FPKG_ATTRIBUTE_ID_PACKAGE_BASE_PACKAGE, info.basePackage);
    for (const WritableFile& file : info.writableFiles) {
        // The same pairing as for provides: with neither detail set, the path is written without
        // children and without End().
        bool children = file.hasUpdateType || file.isDirectory;
        s.String(FPKG_ATTRIBUTE_ID_PACKAGE_GLOBAL_WRITABLE_FILE, file.path, children);
        if (file.hasUpdateType)
            s.Unsigned(FPKG_ATTRIBUTE_ID_PACKAGE_WRITABLE_FILE_UPDATE_TYPE, file.updateType);
        if (file.isDirectory)
            s.Unsigned(FPKG_ATTRIBUTE_ID_PACKAGE_IS_WRITABLE_DIRECTORY, 1);
        if (children)
            s.End();
    }
    for (const SettingsFile& file : info.settingsFiles) {
        bool children = !file.templatePath.empty() || file.isDirectory;
        s.String(FPKG_ATTRIBUTE_ID_PACKAGE_USER_SETTINGS_FILE, file.path, children);
        plain(FPKG_ATTRIBUTE_ID_PACKAGE_SETTINGS_FILE_TEMPLATE, file.templatePath);
        if (file.isDirectory)
            s.Unsigned(FPKG_ATTRIBUTE_ID_PACKAGE_IS_WRITABLE_DIRECTORY, 1);
        if (children)
            s.End();
    }
    for (const User& user : info.users) {
        // A user is written with the children flag even if all details are empty, so End() follows
        // unconditionally.
        s.String(FPKG_ATTRIBUTE_ID_PACKAGE_USER, user.name, true);
        plain(FPKG_ATTRIBUTE_ID_PACKAGE_USER_REAL_NAME, user.realName);
        plain(FPKG_ATTRIBUTE_ID_PACKAGE_USER_HOME, user.home);
        plain(FPKG_ATTRIBUTE_ID_PACKAGE_USER_SHELL, user.shell);
        list(FPKG_ATTRIBUTE_ID_PACKAGE_USER_GROUP, user.groups);
        s.End();
    }
    list(FPKG_ATTRIBUTE_ID_PACKAGE_GROUP, info.groups);
    list(FPKG_ATTRIBUTE_ID_PACKAGE_POST_INSTALL_SCRIPT, info.postInstallScripts);
    list(FPKG_ATTRIBUTE_ID_PACKAGE_PRE_UNINSTALL_SCRIPT, info.preUninstallScripts);
    // Closes the top-level list of the section. For the entries, write_package() makes this call
    // instead, because write_entries() is recursive.
    s.End();
}

} // namespace

WrittenPackage write_package(const std::string& output, const std::string& sourceDir,
                             const PackageInfo& info, const WriterOptions& options)
{
    Entry root;
    scan(sourceDir, root);
    std::vector<const Entry*> heapFiles;
    collect_heap_files(root, heapFiles);
    reorder(heapFiles, options.order);
    HeapOffsets offsets;
    uint64_t filesSize = 0;
    for (const Entry* file : heapFiles) {
        offsets[file] = filesSize;
        filesSize += file->stat.st_size;
    }

    Section toc;
    Section attributes;
    uint64_t entries = 0;
    for (int pass = 0; pass < 2; pass++) {
        entries = write_entries(root, toc, offsets);
        toc.End();
        write_info(info, attributes);
        if (pass == 0) {
            toc.FreezeStrings();
            attributes.FreezeStrings();
        }
    }
    std::vector<uint8_t> sections;
    toc.AppendTo(sections);
    attributes.AppendTo(sections);

    host::PendingFile file(output);
    int fd = file.FD();
    WrittenPackage written{entries, 0, 0};
    {
        // The header, which needs the heap's sizes, comes last.
        if (lseek(fd, FPKG_HEADER_SIZE, SEEK_SET) != FPKG_HEADER_SIZE)
            throw failure("cannot write", output);
        PackageHeapWriter heap(fd, output, options);
        for (const Entry* file : heapFiles)
            read_file(file->path, file->stat.st_size,
                      [&](const uint8_t* data, size_t size) { heap.Append(data, size); });
        heap.Append(sections.data(), sections.size());
        heap.Finish();

        std::vector<uint8_t> header;
        put_be(header, FPKG_MAGIC, 4);
        put_be(header, FPKG_HEADER_SIZE, 2);
        put_be(header, FPKG_VERSION, 2);
        put_be(header, FPKG_HEADER_SIZE + heap.StoredSize(), 8);
        put_be(header, FPKG_MINOR_VERSION, 2);
        put_be(header, options.compression, 2);
        put_be(header, kFPKGChunkSize, 4);
        put_be(header, heap.StoredSize(), 8);
        put_be(header, heap.UncompressedSize(), 8);
        put_be(header, attributes.Length(), 4);
        put_be(header, attributes.StringsLength(), 4);
        put_be(header, attributes.StringsCount(), 4);
        put_be(header, 0, 4);
        put_be(header, toc.Length(), 8);
        put_be(header, toc.StringsLength(), 8);
        put_be(header, toc.StringsCount(), 8);
        if (pwrite(fd, header.data(), header.size(), 0) != (ssize_t)header.size())
            throw failure("cannot write", output);
        written.fileSize = FPKG_HEADER_SIZE + heap.StoredSize();
        written.heapSize = heap.UncompressedSize();
    }
    file.Commit();
    return written;
}

} // namespace fpkg
