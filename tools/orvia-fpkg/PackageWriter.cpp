/*
 * Packs a directory tree and its metadata into one package file, built wholly in memory. scan()
 * reads the tree, then write_entries() and write_info() describe it in two Sections, one for the
 * entries and one for the package attributes. Both run twice with the same input: the first pass
 * counts strings, FreezeStrings() picks those for the string tables, and the second pass emits
 * bytes. The finished sections are appended to the heap behind the file data, store_heap()
 * compresses the whole, and write_package() puts the header in front.
 */
#include "PackageWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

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

// A node of the scanned tree with its contents in memory. The root has just its children filled
// in, so its name and stat must not be used.
struct Entry {
    std::string name;
    struct stat stat;
    std::string linkTarget;
    std::vector<uint8_t> data;
    std::vector<Entry> children;
};

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw failure("cannot read", path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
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
    // Closed before the recursion, so a deep tree does not hold one open directory per level.
    closedir(dir);
    // readdir() gives no fixed order; sorting makes the order of entries and heap data depend on
    // the names alone.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        Entry child;
        child.name = name;
        std::string childPath = path + "/" + name;
        // lstat() does not follow links, so a link is packed as a link and a link to a directory
        // is not descended into.
        if (lstat(childPath.c_str(), &child.stat) != 0)
            throw failure("cannot stat", childPath);
        if (S_ISDIR(child.stat.st_mode)) {
            scan(childPath, child);
        } else if (S_ISLNK(child.stat.st_mode)) {
            // readlink() does not terminate the text, so the target is taken by the length it
            // returns.
            std::vector<char> target(child.stat.st_size + 1);
            ssize_t length = readlink(childPath.c_str(), target.data(), target.size());
            if (length < 0)
                throw failure("cannot read link", childPath);
            child.linkTarget.assign(target.data(), (size_t)length);
        } else if (S_ISREG(child.stat.st_mode)) {
            child.data = read_file(childPath);
        } else {
            // Devices, sockets and pipes are left out of the package without an error.
            continue;
        }
        entry.children.push_back(std::move(child));
    }
}

// File contents larger than the inline limit go to the heap in tree order.
void write_entries(const Entry& entry, Section& toc, std::vector<uint8_t>& heap)
{
    for (const Entry& child : entry.children) {
        // The children flag is set for each entry, files included, because permissions and
        // modification time are written below it.
        toc.String(FPKG_ATTRIBUTE_ID_DIRECTORY_ENTRY, child.name, true);
        uint8_t type = S_ISDIR(child.stat.st_mode)   ? FPKG_FILE_TYPE_DIRECTORY
                       : S_ISLNK(child.stat.st_mode) ? FPKG_FILE_TYPE_SYMLINK
                                                     : FPKG_FILE_TYPE_FILE;
        // A plain file gets no type attribute, so its absence stands for a file.
        if (type != FPKG_FILE_TYPE_FILE)
            toc.Unsigned(FPKG_ATTRIBUTE_ID_FILE_TYPE, type);
        toc.Unsigned(FPKG_ATTRIBUTE_ID_FILE_PERMISSIONS, child.stat.st_mode & 07777);
        toc.Unsigned(FPKG_ATTRIBUTE_ID_FILE_MTIME, (uint32_t)child.stat.st_mtim.tv_sec);
        if (child.stat.st_mtim.tv_nsec != 0)
            toc.Unsigned(FPKG_ATTRIBUTE_ID_FILE_MTIME_NANOS, (uint32_t)child.stat.st_mtim.tv_nsec);
        if (type == FPKG_FILE_TYPE_SYMLINK) {
            toc.String(FPKG_ATTRIBUTE_ID_SYMLINK_PATH, child.linkTarget);
        } else if (type == FPKG_FILE_TYPE_FILE && !child.data.empty()) {
            if (child.data.size() <= kFPKGMaxInlineDataSize) {
                toc.InlineData(FPKG_ATTRIBUTE_ID_DATA, child.data);
            } else if (!toc.Counting()) {
                // The heap size before the insertion is the offset of this file's data. Both steps
                // wait for the writing pass, since doing them in each pass would store the data
                // twice.
                toc.HeapData(FPKG_ATTRIBUTE_ID_DATA, child.data.size(), heap.size());
                heap.insert(heap.end(), child.data.begin(), child.data.end());
            }
        }
        // The contents of a directory are nested between its own name and its End(). For files and
        // links the list is empty and nothing is added.
        write_entries(child, toc, heap);
        toc.End();
    }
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

// Compresses chunks one by one with the package's algorithm and level.
class ChunkCompressor
{
public:
    explicit ChunkCompressor(const WriterOptions& options) : fOptions(options)
    {
        if (options.compression != FPKG_COMPRESSION_ZSTD)
            return;
        fZstd = ZSTD_createCCtx();
        // A negative level asks for the library's default.
        int level = options.level < 0 ? ZSTD_CLEVEL_DEFAULT : options.level;
        if (fZstd == nullptr ||
            ZSTD_isError(ZSTD_CCtx_setParameter(fZstd, ZSTD_c_compressionLevel, level)) ||
            ZSTD_isError(ZSTD_CCtx_setParameter(fZstd, ZSTD_c_checksumFlag, 1))) {
            // The destructor does not run when a constructor throws, so the context is freed here.
            // ZSTD_freeCCtx() accepts null, which also covers a failed creation and, in the
            // destructor, packages without zstd.
            ZSTD_freeCCtx(fZstd);
            throw std::runtime_error("zstd compression failed");
        }
    }
    ~ChunkCompressor() { ZSTD_freeCCtx(fZstd); }
    ChunkCompressor(const ChunkCompressor&) = delete;
    ChunkCompressor& operator=(const ChunkCompressor&) = delete;

    // The compressed chunk; empty when compression does not make it smaller.
    std::vector<uint8_t> Compress(const uint8_t* data, size_t size)
    {
        std::vector<uint8_t> out;
        if (fOptions.compression == FPKG_COMPRESSION_ZLIB) {
            // The bound is the worst case for this input size, so the output buffer cannot be too
            // small. compress2() then replaces length with the real size.
            uLongf length = compressBound(size);
            out.resize(length);
            int level = fOptions.level < 0 ? Z_DEFAULT_COMPRESSION : fOptions.level;
            if (compress2(out.data(), &length, data, size, level) != Z_OK)
                throw std::runtime_error("zlib compression failed");
            out.resize(length);
        } else if (fOptions.compression == FPKG_COMPRESSION_ZSTD) {
            out.resize(ZSTD_compressBound(size));
            // The context is reused with its parameters, but each call makes a complete frame, so
            // chunks can be decompressed independently.
            size_t length = ZSTD_compress2(fZstd, out.data(), out.size(), data, size);
            if (ZSTD_isError(length))
                throw std::runtime_error("zstd compression failed");
            out.resize(length);
        }
        // Equal size is dropped too, so a chunk whose stored size equals its plain size is
        // uncompressed.
        if (out.size() >= size)
            out.clear();
        return out;
    }

private:
    // A reference, so the options must outlive the compressor.
    const WriterOptions& fOptions;
    ZSTD_CCtx* fZstd = nullptr;
};

// The stored heap: chunks back to back, then (compressed heaps only) the
// big-endian size table of every chunk but the last.
std::vector<uint8_t> store_heap(const std::vector<uint8_t>& heap, const WriterOptions& options)
{
    // An uncompressed heap needs no size table, because its chunks lie at fixed distances.
    if (options.compression == FPKG_COMPRESSION_NONE)
        return heap;
    ChunkCompressor compressor(options);
    std::vector<uint8_t> stored;
    std::vector<uint8_t> table;
    for (size_t offset = 0; offset < heap.size(); offset += kFPKGChunkSize) {
        // The last chunk may be shorter than the others.
        size_t size = std::min(kFPKGChunkSize, heap.size() - offset);
        std::vector<uint8_t> chunk = compressor.Compress(heap.data() + offset, size);
        size_t storedSize = chunk.empty() ? size : chunk.size();
        if (chunk.empty())
            stored.insert(stored.end(), heap.begin() + offset, heap.begin() + offset + size);
        else
            stored.insert(stored.end(), chunk.begin(), chunk.end());
        // The size minus one is stored, so two bytes reach 65536, written as 0xFFFF; the chunk
        // size must not exceed that. Three chunks give two table entries, and the last size
        // follows from the total.
        if (offset + size < heap.size())
            put_be(table, storedSize - 1, 2);
    }
    stored.insert(stored.end(), table.begin(), table.end());
    return stored;
}

} // namespace

void write_package(const std::string& output, const std::string& sourceDir, const PackageInfo& info,
                   const WriterOptions& options)
{
    Entry root;
    scan(sourceDir, root);

    std::vector<uint8_t> heap;
    Section toc;
    Section attributes;
    // The first pass leaves the heap and the attribute bytes empty. FreezeStrings() must come
    // between the passes, as it ends the counting and fixes the table indexes that the second pass
    // writes.
    for (int pass = 0; pass < 2; pass++) {
        write_entries(root, toc, heap);
        toc.End();
        write_info(info, attributes);
        if (pass == 0) {
            toc.FreezeStrings();
            attributes.FreezeStrings();
        }
    }
    uint64_t tocLength = toc.Length();
    uint64_t attributesLength = attributes.Length();
    // The sections go behind the file data, so the heap offsets already written stay valid.
    // Entries come first and package attributes last; with the lengths in the header, both can be
    // located from the end of the uncompressed heap.
    toc.AppendTo(heap);
    attributes.AppendTo(heap);

    std::vector<uint8_t> stored = store_heap(heap, options);

    std::vector<uint8_t> file;
    // The header fields in file order, with the widths as last argument. They add up to 80 bytes,
    // which FPKG_HEADER_SIZE must equal, as the heap follows directly.
    put_be(file, FPKG_MAGIC, 4);
    put_be(file, FPKG_HEADER_SIZE, 2);
    put_be(file, FPKG_VERSION, 2);
    // The size of the whole file: the header plus the heap as stored, including its chunk size
    // table.
    put_be(file, FPKG_HEADER_SIZE + stored.size(), 8);
    put_be(file, FPKG_MINOR_VERSION, 2);
    put_be(file, options.compression, 2);
    put_be(file, kFPKGChunkSize, 4);
    put_be(file, stored.size(), 8);
    put_be(file, heap.size(), 8);
    // The section lengths and string counts describe the uncompressed form. They take four bytes
    // each for the package attributes and eight for the entries.
    put_be(file, attributesLength, 4);
    put_be(file, attributes.StringsLength(), 4);
    put_be(file, attributes.StringsCount(), 4);
    put_be(file, 0, 4);
    put_be(file, tocLength, 8);
    put_be(file, toc.StringsLength(), 8);
    put_be(file, toc.StringsCount(), 8);
    file.insert(file.end(), stored.begin(), stored.end());

    // Opened after everything else has succeeded, so an error while scanning or compressing leaves
    // an existing output file as it was.
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    if (!out)
        throw failure("cannot write", output);
    out.write((const char*)file.data(), (std::streamsize)file.size());
    if (!out)
        throw failure("cannot write", output);
}

} // namespace fpkg
