#include "VolumeBuilder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/StoredFileTypes.h"

namespace mkofs
{

namespace
{

// Reads errno, so it must be called before another library call can change it.
std::runtime_error system_error(const std::string& what)
{
    return std::runtime_error(what + ": " + strerror(errno));
}

// The smallest shift whose power of two reaches `value`: 2048 gives 11, 2049 gives 12, 0 and 1
// give 0.
uint32_t ceil_log2(uint64_t value)
{
    uint32_t shift = 0;
    while (((uint64_t)1 << shift) < value)
        shift++;
    return shift;
}

// Makes the file descriptor close with the scope.
struct FileDescriptor {
    // A negative value means no file, so a failed open, or a stream that comes from memory, closes
    // nothing.
    int fd;
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

VolumeBuilder::VolumeBuilder(const Options& options) : fOptions(options)
{
    // Block positions are computed by shifting, which matches blockSize only when that is a power
    // of two.
    fBlockShift = ceil_log2(options.blockSize);
}

void VolumeBuilder::Scan()
{
    struct stat st;
    // stat follows a link given as the source itself; below it, _Scan uses lstat and keeps links
    // as links.
    if (stat(fOptions.source.c_str(), &st) != 0)
        throw system_error(fOptions.source);
    if (!S_ISDIR(st.st_mode))
        throw std::runtime_error(fOptions.source + " is not a directory");
    fRoot = std::make_unique<Entry>();
    fRoot->kind = Entry::kDirectory;
    fRoot->path = fOptions.source;
    _Scan(*fRoot);
}

void VolumeBuilder::_Scan(Entry& directory)
{
    DIR* dir = opendir(directory.path.c_str());
    if (dir == nullptr)
        throw system_error(directory.path);
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        auto child = std::make_unique<Entry>();
        child->name = name;
        child->path = directory.path + "/" + name;
        child->parent = &directory;
        struct stat st;
        if (lstat(child->path.c_str(), &st) != 0)
            throw system_error(child->path);
        if (S_ISDIR(st.st_mode)) {
            child->kind = Entry::kDirectory;
            _Scan(*child);
        } else if (S_ISLNK(st.st_mode)) {
            child->kind = Entry::kLink;
            std::vector<char> target(st.st_size + 1);
            ssize_t length = readlink(child->path.c_str(), target.data(), target.size());
            if (length < 0)
                throw system_error(child->path);
            child->target.assign(target.data(), length);
        } else {
            host::check_stored_file_type(child->path, st.st_mode);
            child->kind = Entry::kFile;
            child->size = st.st_size;
        }
        directory.children.push_back(std::move(child));
    }
}

// A rough size for Plan, not a promise: Plan can still throw NoSpace. One 5000-byte file, with
// 2048-byte blocks and 1024-byte nodes, gives 64 + 7 for the root + 8 for the file = 79, plus a
// quarter, 98.
uint64_t VolumeBuilder::EstimateBlocks() const
{
    uint64_t blocks = 64;
    // A lambda cannot name itself, so it receives itself as `self` to recurse.
    auto count = [&](auto& self, const Entry& entry) -> void {
        uint64_t data = entry.kind == Entry::kFile ? entry.size : 2 * fOptions.nodeSize;
        if (entry.kind == Entry::kLink)
            data = entry.target.size();
        if (entry.kind == Entry::kDirectory)
            data += entry.children.size() * (fOptions.nodeSize / 8);
        uint64_t dataBlocks = (data + fOptions.blockSize - 1) >> fBlockShift;
        // One block for the inode, four to spare for each entry; fragmenting doubles the data
        // because each run leaves a free block behind.
        blocks += 1 + dataBlocks * (fOptions.fragment ? 2 : 1) + 4;
        for (auto& child : entry.children)
            self(self, *child);
    };
    count(count, *fRoot);
    return blocks + blocks / 4;
}

// Lays out the whole volume in memory. It starts with a new allocator and overwrites inode, tree
// and stream of the entries, so after NoSpace it can be called again with more blocks.
void VolumeBuilder::Plan(uint64_t blocks)
{
    // Also keeps ceil_log2(blocks) at 4 or more, so the unsigned subtraction below cannot wrap.
    if (blocks < 16)
        throw NoSpace();
    fNumBlocks = blocks;
    // Aims at a few groups within 256 to 65536 blocks each; the upper bound keeps a run's 16-bit
    // start in range. 100000 blocks give 17 - 2 = 15, that is 32768 blocks per group and 4 groups.
    fAgShift = std::clamp<uint32_t>(ceil_log2(blocks) - 2, 8, 16);
    // One bit per block: a 2048-byte block covers 16384 blocks, so 100000 blocks need 7. With the
    // superblock's block in front, the first free block is then 8.
    fBitmapBlocks = (blocks + 8 * fOptions.blockSize - 1) / (8 * fOptions.blockSize);
    fAllocator =
        std::make_unique<BlockAllocator>(blocks, fAgShift, 1 + fBitmapBlocks, fOptions.fragment);
    // All inodes come first, because a directory's tree stores the block numbers of its children's
    // inodes.
    _AssignInodes(*fAllocator, *fRoot);
    _PlanData(*fAllocator, *fRoot);
}

// Parents before children, one block each. These are plain Take calls, so the inodes lie without
// gaps even when fragmenting.
void VolumeBuilder::_AssignInodes(BlockAllocator& allocator, Entry& entry)
{
    entry.inode = allocator.Take(1, true);
    for (auto& child : entry.children)
        _AssignInodes(allocator, *child);
}

void VolumeBuilder::_PlanData(BlockAllocator& allocator, Entry& entry)
{
    uint64_t size = 0;
    switch (entry.kind) {
    case Entry::kFile:
        size = entry.size;
        break;
    case Entry::kLink:
        // A shorter target goes into the inode and needs no blocks. _WriteEntry decides by the
        // same limit; the two must stay in step.
        if (entry.target.size() >= OFS_SHORT_SYMLINK_SIZE)
            size = entry.target.size();
        break;
    case Entry::kDirectory: {
        // The root is its own parent, so its ".." points back to itself.
        const Entry& parent = entry.parent != nullptr ? *entry.parent : entry;
        std::vector<std::pair<std::string, int64_t>> entries;
        entries.emplace_back(".", allocator.ToBlock(entry.inode));
        entries.emplace_back("..", allocator.ToBlock(parent.inode));
        for (auto& child : entry.children)
            entries.emplace_back(child->name, allocator.ToBlock(child->inode));
        // Sorted again because "." and ".." need not come first: a name such as "-x" or "+x" sorts
        // before them, and build_tree needs sorted input.
        std::sort(entries.begin(), entries.end());
        entry.tree = build_tree(entries, fOptions.nodeSize);
        size = entry.tree.size();
        break;
    }
    }
    // With size 0, as for empty files and short links, this takes no blocks.
    entry.stream = plan_stream(allocator, size, fOptions.blockSize, fOptions.fragment);
    for (auto& child : entry.children)
        _PlanData(allocator, *child);
}

void VolumeBuilder::_WriteAt(int fd, uint64_t block, const void* data, size_t size) const
{
    // With the volume at offset 1048576 and 2048-byte blocks, block 10 lies at 1048576 + 20480 =
    // 1069056.
    off_t position = fOptions.offset + (block << fBlockShift);
    // A short write counts as a failure too.
    if (pwrite(fd, data, size, position) != (ssize_t)size)
        throw system_error(fOptions.output);
}

void VolumeBuilder::Write(int fd) const
{
    uint64_t end = fOptions.offset + (fNumBlocks << fBlockShift);
    struct stat st;
    if (fstat(fd, &st) != 0)
        throw system_error(fOptions.output);
    if ((uint64_t)st.st_size < end) {
        if (fOptions.intoExisting)
            throw std::runtime_error(fOptions.output + " ends before the volume would");
        if (ftruncate(fd, end) != 0)
            throw system_error(fOptions.output);
    }

    // In an existing image the superblock goes last, over a first block
    // cleared before anything else: a volume cut short by a failure is not
    // taken for one, nor for the volume that was there before.
    std::vector<uint8_t> block(fOptions.blockSize, 0);
    if (fOptions.intoExisting)
        _WriteAt(fd, 0, block.data(), block.size());

    std::vector<uint8_t> bitmap(fBitmapBlocks << fBlockShift, 0);
    for (uint64_t i = 0; i < fNumBlocks; i++) {
        if (fAllocator->IsUsed(i))
            bitmap[i / 8] |= 1 << (i % 8);
    }
    _WriteAt(fd, 1, bitmap.data(), bitmap.size());

    _WriteEntry(fd, *fRoot);

    OFS::ofs_super_block superBlock{};
    strncpy(superBlock.name, fOptions.name.c_str(), OFS_VOLUME_NAME_LENGTH - 1);
    superBlock.magic1 = OFS_SUPER_BLOCK_MAGIC1;
    superBlock.fs_byte_order = OFS_BYTE_ORDER_NATIVE;
    superBlock.block_size = fOptions.blockSize;
    superBlock.block_shift = fBlockShift;
    superBlock.num_blocks = fNumBlocks;
    superBlock.used_blocks = fAllocator->Used();
    superBlock.inode_size = fOptions.blockSize;
    superBlock.magic2 = OFS_SUPER_BLOCK_MAGIC2;
    superBlock.blocks_per_ag = 1 << fAgShift;
    superBlock.ag_shift = fAgShift;
    superBlock.num_ags = (fNumBlocks + (1 << fAgShift) - 1) >> fAgShift;
    superBlock.magic3 = OFS_SUPER_BLOCK_MAGIC3;
    superBlock.root_dir = fRoot->inode;
    memcpy(block.data() + OFS_SUPER_BLOCK_OFFSET, &superBlock, sizeof(superBlock));
    _WriteAt(fd, 0, block.data(), block.size());
}

// Writes the inode block, then the stream, then the children. The order does not affect the
// result, because all positions were fixed by Plan.
void VolumeBuilder::_WriteEntry(int fd, const Entry& entry) const
{
    std::vector<uint8_t> block(fOptions.blockSize, 0);
    OFS::ofs_inode inode{};
    inode.magic1 = OFS_INODE_MAGIC;
    inode.inode_num = entry.inode;
    inode.flags = OFS_INODE_IN_USE;
    inode.parent = entry.parent != nullptr ? entry.parent->inode : entry.inode;
    inode.inode_size = fOptions.blockSize;

    struct stat st;
    if (lstat(entry.path.c_str(), &st) != 0)
        throw system_error(entry.path);
    // Permission bits are read from the source now, while the type bits come from the kind that
    // Scan found.
    inode.mode = st.st_mode & 07777;
    switch (entry.kind) {
    case Entry::kFile:
        inode.mode |= S_IFREG;
        break;
    case Entry::kDirectory:
        inode.mode |= S_IFDIR;
        break;
    case Entry::kLink:
        inode.mode |= S_IFLNK;
        break;
    }

    const StreamLayout& stream = entry.stream;
    bool shortLink = entry.kind == Entry::kLink && entry.target.size() < OFS_SHORT_SYMLINK_SIZE;
    if (shortLink) {
        memcpy(inode.short_symlink, entry.target.data(), entry.target.size());
    } else {
        // plan_stream stops at OFS_NUM_DIRECT_BLOCKS direct runs, so they fit the array; unused
        // places stay zero.
        std::copy(stream.direct.begin(), stream.direct.end(), inode.data.direct);
        inode.data.max_direct_range = stream.maxDirect;
        inode.data.indirect = stream.indirect;
        inode.data.max_indirect_range = stream.maxIndirect;
        inode.data.double_indirect = stream.doubleIndirect;
        inode.data.max_double_indirect_range = stream.maxDoubleIndirect;
        inode.data.size = entry.kind == Entry::kFile   ? entry.size
                          : entry.kind == Entry::kLink ? entry.target.size()
                                                       : entry.tree.size();
        // Tells a reader that the target lies in the data stream and not in the inode.
        if (entry.kind == Entry::kLink)
            inode.flags |= OFS_INODE_LONG_SYMLINK;
    }
    memcpy(block.data(), &inode, sizeof(inode));

    // The entry's name as the first small-data item; the root has none.
    if (entry.parent != nullptr) {
        size_t item = OFS_INODE_PREFIX_SIZE;
        size_t end = item + OFS_SMALL_DATA_ITEM_OVERHEAD + 1 + entry.name.size();
        // Leaves room for one more small_data header after the item. It stays zero, as the whole
        // block was cleared.
        if (end + sizeof(OFS::small_data) > block.size())
            throw std::runtime_error(entry.path + ": name too long for the block size");
        // The item's own name is the single byte written after this header; the entry's name is
        // the item's data, placed behind a gap.
        OFS::small_data header{OFS_STRING_TYPE, 1, (uint16_t)entry.name.size()};
        memcpy(block.data() + item, &header, sizeof(header));
        block[item + sizeof(header)] = OFS_SMALL_DATA_NAME_ITEM;
        memcpy(block.data() + item + sizeof(header) + 1 + OFS_SMALL_DATA_DATA_GAP,
               entry.name.data(), entry.name.size());
    }
    _WriteAt(fd, fAllocator->ToBlock(entry.inode), block.data(), block.size());

    if (!shortLink)
        _WriteStream(fd, entry);
    for (auto& child : entry.children)
        _WriteEntry(fd, *child);
}

void VolumeBuilder::_WriteRunArray(int fd, OFS::block_run where,
                                   const std::vector<OFS::block_run>& runs) const
{
    // The whole run is written, with zeros after the last entry. plan_stream limits the number of
    // runs to what the array can hold, so the copy stays within the buffer.
    std::vector<uint8_t> array((size_t)where.length << fBlockShift, 0);
    memcpy(array.data(), runs.data(), runs.size() * sizeof(OFS::block_run));
    _WriteAt(fd, fAllocator->ToBlock(where), array.data(), array.size());
}

void VolumeBuilder::_WriteStream(int fd, const Entry& entry) const
{
    const StreamLayout& stream = entry.stream;
    if (!stream.indirectRuns.empty())
        _WriteRunArray(fd, stream.indirect, stream.indirectRuns);
    if (!stream.doubleIndirectRuns.empty()) {
        _WriteRunArray(fd, stream.doubleIndirect, stream.secondLevel);
        // The same number as in plan_stream, which took a new second-level array after this many
        // data runs.
        size_t perArray =
            (size_t)stream.doubleIndirect.length * fOptions.blockSize / sizeof(OFS::block_run);
        for (size_t i = 0; i < stream.secondLevel.size(); i++) {
            // With 1024 runs per array, 2500 runs split into 0-1023, 1024-2047 and 2048-2499; min
            // cuts the last part short.
            auto first = stream.doubleIndirectRuns.begin() + i * perArray;
            auto last = stream.doubleIndirectRuns.begin() +
                        std::min((i + 1) * perArray, stream.doubleIndirectRuns.size());
            _WriteRunArray(fd, stream.secondLevel[i], std::vector<OFS::block_run>(first, last));
        }
    }

    // The bytes come from the source file, the directory's tree or the
    // link's target; the last block is padded with zeros.
    FileDescriptor source(-1);
    const uint8_t* memory = nullptr;
    uint64_t size = 0;
    if (entry.kind == Entry::kFile) {
        source.fd = open(entry.path.c_str(), O_RDONLY);
        if (source.fd < 0)
            throw system_error(entry.path);
        size = entry.size;
    } else if (entry.kind == Entry::kDirectory) {
        memory = entry.tree.data();
        size = entry.tree.size();
    } else {
        memory = (const uint8_t*)entry.target.data();
        size = entry.target.size();
    }

    // File data goes through a buffer as large as the file needs, up to
    // 1 MiB; whole blocks in memory are written from where they are.
    const uint64_t kChunk = 1 << 20;
    std::unique_ptr<uint8_t[]> chunk(
        new uint8_t[std::min<uint64_t>(kChunk, ROUND_UP(size, fOptions.blockSize))]);
    uint64_t done = 0;
    // The runs come in file order, so `done` serves as the position in the source throughout.
    for (const OFS::block_run& run : stream.DataRuns()) {
        uint64_t block = fAllocator->ToBlock(run);
        uint64_t runBytes = (uint64_t)run.length << fBlockShift;
        // Stops at the end of the data, so the surplus blocks of a last double-indirect run are
        // not written.
        for (uint64_t written = 0; written < runBytes && done < size;) {
            size_t wanted = std::min({runBytes - written, kChunk, size - done});
            // Only the last piece can be uneven: 5000 bytes in a run of three 2048-byte blocks
            // become 6144, with 1144 zeros. `written` therefore stays a multiple of the block
            // size, and the shift below loses nothing.
            size_t padded = ROUND_UP(wanted, fOptions.blockSize);
            const uint8_t* bytes = chunk.get();
            if (memory != nullptr && wanted == padded) {
                bytes = memory + done;
            } else {
                // The tail of data in memory is copied first, because writing the padded length
                // straight from `memory` would read past its end.
                if (memory != nullptr)
                    memcpy(chunk.get(), memory + done, wanted);
                else if (pread(source.fd, chunk.get(), wanted, done) != (ssize_t)wanted)
                    throw std::runtime_error(entry.path + " changed while it was read");
                memset(chunk.get() + wanted, 0, padded - wanted);
            }
            _WriteAt(fd, block + (written >> fBlockShift), bytes, padded);
            written += padded;
            done += wanted;
        }
    }
}

} // namespace mkofs
