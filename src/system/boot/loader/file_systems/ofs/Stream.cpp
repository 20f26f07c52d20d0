#include "loader/file_systems/ofs/Stream.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "loader/debug.h"
#include "loader/file_systems/ofs/Directory.h"
#include "loader/file_systems/ofs/File.h"

namespace OFS
{

namespace
{

// Frees a temporary block buffer when the read that needed it ends.
struct BlockBuffer {
    uint8* data = nullptr;
    ~BlockBuffer() { free(data); }
    // Allocates on the first call only and ignores the size afterwards, so one buffer must be
    // asked for with one size. Returns null when memory runs out.
    uint8* Get(size_t size)
    {
        if (data == nullptr)
            data = (uint8*)malloc(size);
        return data;
    }
};

// A failure the device reported reaches the caller as it is; the stream's
// own failures have their fixed statuses.
bool is_device_failure(status_t status)
{
    return status >= STATUS_DEVICE_ERROR_BASE && status < STATUS_DEVICE_ERROR_BASE + 0x1000;
}

// The first block of `run` that holds `position` and the blocks left in the
// run from there; false when the run does not reach that far.
bool locate_in_run(const Volume& volume, block_run run, off_t runOffset, off_t position,
                   off_t* block, off_t* blocksLeft)
{
    // With 2048-byte blocks, a run that starts at stream offset 8192 and position 12288 give a
    // skip of 2; a run of 8 blocks then has 6 left. A position before the run gives a negative
    // skip and is refused below.
    off_t skip = (position - runOffset) >> volume.BlockShift();
    if (skip < 0 || skip >= run.length) {
        dprintf("ofs: run(%d,%d,%d) does not reach position %lld\n", (int)run.allocation_group,
                run.start, run.length, (long long)position);
        return false;
    }
    *block = volume.ToBlock(run) + skip;
    *blocksLeft = run.length - skip;
    return true;
}

} // namespace

void copy_bounded(char* buffer, size_t bufferSize, const char* source, size_t sourceLength)
{
    size_t length = strnlen(source, sourceLength);
    // One byte is kept for the terminator: "boot" into 4 bytes becomes "boo". A size of 0 would
    // wrap around here, which is why the callers reject it first.
    if (length >= bufferSize)
        length = bufferSize - 1;
    memcpy(buffer, source, length);
    buffer[length] = '\0';
}

status_t check_inode(const ofs_inode& inode, const Volume& volume)
{
    // Tested before the structure, so a refused inode reports STATUS_BUSY and not STATUS_BAD_DATA.
    if ((inode.flags & OFS_INODE_REFUSED) != 0)
        return STATUS_BUSY;

    // The shift is defined because the superblock check limits it to 31.
    uint32 groupSize = 1U << volume.AllocationGroupShift();
    if (inode.magic1 != OFS_INODE_MAGIC || (inode.flags & OFS_INODE_IN_USE) == 0 ||
        inode.inode_num.length != 1 || inode.inode_size != volume.InodeSize() ||
        inode.parent.allocation_group < 0 ||
        inode.parent.allocation_group > volume.AllocationGroups() ||
        inode.parent.start > groupSize || inode.parent.length != 1 ||
        inode.attributes.allocation_group < 0 ||
        inode.attributes.allocation_group > volume.AllocationGroups() ||
        inode.attributes.start > groupSize)
        return STATUS_BAD_DATA;
    return STATUS_OK;
}

Stream::Stream(Volume& volume, block_run run)
    : fVolume(&volume), fRunBlocks{{-1, nullptr}, {-1, nullptr}},
      fRecentRunBlock(0), fIndirectCursor{false, 0, 0, 0}
{
    fVolume->AcquireStream();
    _Load(volume.ToBlock(run));
}

Stream::Stream(Volume& volume, off_t id)
    : fVolume(&volume), fRunBlocks{{-1, nullptr}, {-1, nullptr}},
      fRecentRunBlock(0), fIndirectCursor{false, 0, 0, 0}
{
    fVolume->AcquireStream();
    _Load(id);
}

// The copy reads its own blocks of runs.
Stream::Stream(const Stream& other)
    : ofs_inode(other), fVolume(other.fVolume), fRunBlocks{{-1, nullptr}, {-1, nullptr}},
      fRecentRunBlock(0), fIndirectCursor{false, 0, 0, 0}
{
    fVolume->AcquireStream();
}

Stream::~Stream()
{
    for (RunBlock& block : fRunBlocks)
        free(block.runs);
    fVolume->ReleaseStream();
}

void Stream::_Load(off_t id)
{
    ofs_inode* inode = this;
    // An unreadable inode stays zero and fails its check.
    if (fVolume->ReadExact(fVolume->ToOffset(id), inode, sizeof(ofs_inode)) != STATUS_OK)
        memset(inode, 0, sizeof(ofs_inode));
}

status_t Stream::InitCheck() const
{
    return check_inode(*this, *fVolume);
}

// Finds the run that covers `position` and sets `offset` to the stream position where that run
// starts. With 2048-byte blocks and direct runs of 4 and 8 blocks, position 10000 passes the first
// run, which ends at 8192, and yields the second with offset 8192.
status_t Stream::FindBlockRun(off_t position, block_run& run, off_t& offset) const
{
    if (data.max_direct_range <= 0 || position < data.max_direct_range) {
        off_t running = 0;
        for (int32 i = 0; i < OFS_NUM_DIRECT_BLOCKS; i++) {
            const block_run& direct = data.direct[i];
            // The first zero run ends the direct list.
            if (direct.IsZero())
                return STATUS_ENTRY_NOT_FOUND;
            off_t next = running + ((off_t)direct.length << fVolume->BlockShift());
            if (next > position) {
                run = direct;
                offset = running;
                // Runs come from disk, so each is checked before a caller turns it into block
                // numbers.
                return fVolume->ValidateBlockRun(run);
            }
            running = next;
        }
        return STATUS_ENTRY_NOT_FOUND;
    }
    // Without a double-indirect range the indirect list is the last resort, and a position beyond
    // it fails there.
    if (data.max_double_indirect_range <= 0 || position < data.max_indirect_range)
        return _FindIndirectRun(position, run, offset);
    return _FindDoubleIndirectRun(position, run, offset);
}

status_t Stream::_ReadRunBlock(off_t block, const block_run*& runs) const
{
    for (int i = 0; i < 2; i++) {
        if (fRunBlocks[i].number == block) {
            fRecentRunBlock = i;
            runs = fRunBlocks[i].runs;
            return STATUS_OK;
        }
    }
    RunBlock& victim = fRunBlocks[1 - fRecentRunBlock];
    if (victim.runs == nullptr)
        victim.runs = (block_run*)malloc(fVolume->BlockSize());
    if (victim.runs == nullptr)
        return STATUS_NO_MEMORY;
    // A failed read may leave part of a block in the buffer.
    victim.number = -1;
    status_t status = fVolume->ReadBlocks(block, victim.runs, 1);
    if (status != STATUS_OK)
        return status;
    victim.number = block;
    fRecentRunBlock = 1 - fRecentRunBlock;
    runs = victim.runs;
    return STATUS_OK;
}

status_t Stream::_FindIndirectRun(off_t position, block_run& run, off_t& offset) const
{
    const Volume& volume = *fVolume;
    uint32 runsPerBlock = volume.BlockSize() / sizeof(block_run);
    off_t firstBlock = volume.ToBlock(data.indirect);
    uint32 startBlock = 0;
    uint32 startIndex = 0;
    off_t running = data.max_direct_range;
    if (fIndirectCursor.valid && fIndirectCursor.running <= position) {
        startBlock = fIndirectCursor.block;
        startIndex = fIndirectCursor.index;
        running = fIndirectCursor.running;
    }
    for (uint32 block = startBlock; block < data.indirect.length; block++) {
        const block_run* runs;
        status_t status = _ReadRunBlock(firstBlock + block, runs);
        if (status != STATUS_OK)
            return is_device_failure(status) ? status : STATUS_IO_ERROR;
        for (uint32 i = block == startBlock ? startIndex : 0; i < runsPerBlock && !runs[i].IsZero();
             i++) {
            off_t next;
            if (__builtin_add_overflow(running, (off_t)runs[i].length << volume.BlockShift(),
                                       &next)) {
                dprintf("ofs: indirect range of inode %lld overflows\n", (long long)ID());
                return STATUS_BAD_DATA;
            }
            if (next > position) {
                fIndirectCursor = {true, block, i, running};
                run = runs[i];
                offset = running;
                return volume.ValidateBlockRun(run);
            }
            running = next;
        }
    }
    return STATUS_ERROR;
}

status_t Stream::_FindDoubleIndirectRun(off_t position, block_run& run, off_t& offset) const
{
    const Volume& volume = *fVolume;
    // Each first-level entry names `n` blocks of runs, each run `n` blocks.
    off_t n = data.double_indirect.length;
    if (n == 0) {
        dprintf("ofs: inode %lld has an empty double-indirect run\n", (long long)ID());
        return STATUS_BAD_DATA;
    }
    off_t runsPerBlock = volume.BlockSize() / sizeof(block_run);
    off_t dataRunSize = n * volume.BlockSize();
    off_t span = dataRunSize * runsPerBlock * n;
    off_t p;
    if (__builtin_sub_overflow(position, data.max_indirect_range, &p) || p < 0) {
        dprintf("ofs: double-indirect range of inode %lld out of range\n", (long long)ID());
        return STATUS_BAD_DATA;
    }

    off_t i = p / span;
    off_t firstLevelBlock = volume.ToBlock(data.double_indirect) + i / runsPerBlock;
    const block_run* runs;
    status_t status = _ReadRunBlock(firstLevelBlock, runs);
    if (status != STATUS_OK)
        return is_device_failure(status) ? status : STATUS_ERROR;
    block_run secondLevel = runs[i % runsPerBlock];

    off_t j = (p % span) / dataRunSize;
    off_t secondLevelBlock = volume.ToBlock(secondLevel) + j / runsPerBlock;
    status = _ReadRunBlock(secondLevelBlock, runs);
    if (status != STATUS_OK)
        return is_device_failure(status) ? status : STATUS_ERROR;

    run = runs[j % runsPerBlock];
    offset = span * i + data.max_indirect_range + j * dataRunSize;
    return volume.ValidateBlockRun(run);
}

status_t Stream::ReadAt(off_t position, uint8* buffer, size_t* _length) const
{
    if (position < 0)
        return STATUS_BAD_VALUE;
    if (position >= data.size) {
        *_length = 0;
        return STATUS_OK;
    }
    size_t length = *_length;
    if ((uint64)length > (uint64)(data.size - position))
        length = data.size - position;

    const Volume& volume = *fVolume;
    uint32 blockSize = volume.BlockSize();
    uint32 blockShift = volume.BlockShift();
    BlockBuffer temporary;
    size_t done = 0;
    block_run run;
    off_t runOffset;
    off_t block, blocksLeft;
    status_t status = FindBlockRun(position, run, runOffset);
    if (status != STATUS_OK)
        goto failed;

    {
        uint32 inBlock = position & (blockSize - 1);
        if (inBlock != 0) {
            uint8* bounce = temporary.Get(blockSize);
            status = STATUS_BAD_VALUE;
            if (bounce == nullptr ||
                !locate_in_run(volume, run, runOffset, position, &block, &blocksLeft))
                goto failed;
            status = volume.ReadBlocks(block, bounce, 1);
            if (status != STATUS_OK)
                goto failed;
            size_t bytes = blockSize - inBlock;
            if (bytes > length)
                bytes = length;
            memcpy(buffer, bounce + inBlock, bytes);
            done = bytes;
            position += bytes;
            if (done == length) {
                *_length = done;
                return STATUS_OK;
            }
            status = FindBlockRun(position, run, runOffset);
            if (status != STATUS_OK)
                goto failed;
        }
    }

    // The position is block-aligned from here on: whole runs go straight
    // into the caller's buffer, only a tail shorter than a block bounces.
    while (true) {
        status = STATUS_BAD_VALUE;
        if (!locate_in_run(volume, run, runOffset, position, &block, &blocksLeft))
            goto failed;
        size_t remaining = length - done;
        size_t runBytes = (size_t)blocksLeft << blockShift;
        if (remaining >= runBytes) {
            status = volume.ReadBlocks(block, buffer + done, blocksLeft);
            if (status != STATUS_OK)
                goto failed;
            done += runBytes;
            position += runBytes;
            if (done == length)
                break;
            status = FindBlockRun(position, run, runOffset);
            if (status != STATUS_OK)
                goto failed;
            continue;
        }

        size_t wholeBlocks = remaining >> blockShift;
        if (wholeBlocks > 0) {
            status = volume.ReadBlocks(block, buffer + done, wholeBlocks);
            if (status != STATUS_OK)
                goto failed;
            done += wholeBlocks << blockShift;
            block += wholeBlocks;
            remaining -= wholeBlocks << blockShift;
        }
        if (remaining > 0) {
            uint8* bounce = temporary.Get(blockSize);
            status = bounce == nullptr ? STATUS_NO_MEMORY : volume.ReadBlocks(block, bounce, 1);
            if (status != STATUS_OK)
                goto failed;
            memcpy(buffer + done, bounce, remaining);
            done += remaining;
        }
        break;
    }
    *_length = done;
    return STATUS_OK;

failed:
    *_length = done;
    return is_device_failure(status) ? status : STATUS_BAD_VALUE;
}

status_t Stream::ReadLink(char* buffer, size_t bufferSize) const
{
    if (buffer == nullptr || bufferSize == 0)
        return STATUS_BAD_VALUE;
    if ((flags & OFS_INODE_LONG_SYMLINK) != 0) {
        size_t length = bufferSize - 1;
        status_t status = ReadAt(0, (uint8*)buffer, &length);
        // ReadAt has lowered `length` to what arrived, so the buffer is terminated even when the
        // read failed.
        buffer[length] = '\0';
        return status;
    }
    copy_bounded(buffer, bufferSize, short_symlink, OFS_SHORT_SYMLINK_SIZE);
    return STATUS_OK;
}

status_t Stream::GetName(char* buffer, size_t bufferSize) const
{
    if (buffer == nullptr || bufferSize == 0)
        return STATUS_BAD_VALUE;
    const Volume& volume = *fVolume;
    size_t inodeSize = volume.InodeSize();
    BlockBuffer inode;
    uint8* bytes = inode.Get(inodeSize);
    if (bytes == nullptr)
        return STATUS_NO_MEMORY;
    status_t status = volume.ReadExact(volume.ToOffset(ID()), bytes, inodeSize);
    if (status != STATUS_OK)
        return is_device_failure(status) ? status : STATUS_ERROR;

    size_t item = OFS_INODE_PREFIX_SIZE;
    while (item + sizeof(small_data) <= inodeSize) {
        small_data header;
        memcpy(&header, bytes + item, sizeof(header));
        if (header.name_size == 0)
            break;
        size_t dataStart = item + sizeof(small_data) + header.name_size + OFS_SMALL_DATA_DATA_GAP;
        size_t next = item + OFS_SMALL_DATA_ITEM_OVERHEAD + header.name_size + header.data_size;
        if (next > inodeSize) {
            dprintf("ofs: small data of inode %lld runs past the inode\n", (long long)ID());
            return STATUS_ERROR;
        }
        if (header.name_size == 1 && bytes[item + sizeof(small_data)] == OFS_SMALL_DATA_NAME_ITEM) {
            copy_bounded(buffer, bufferSize, (const char*)bytes + dataStart, header.data_size);
            return STATUS_OK;
        }
        item = next;
    }
    return STATUS_ERROR;
}

// Returns null for an inode that fails its check and for a failed allocation alike. The local
// stream's hold on the volume ends on return; the node keeps one through its own copy.
Node* Stream::NodeFactory(Volume& volume, off_t id)
{
    Stream stream(volume, id);
    if (stream.InitCheck() != STATUS_OK)
        return nullptr;

    if ((stream.mode & (S_IFDIR | OFS_S_ATTR_DIR | OFS_S_DIRECTORY_KIND)) != 0)
        return new (std::nothrow) Directory(stream);
    // The whole type field is compared because S_IFLNK shares a bit with S_IFREG; a plain bit test
    // would take files for links.
    if ((stream.mode & S_IFMT) == S_IFLNK)
        return new (std::nothrow) Link(stream);
    return new (std::nothrow) File(stream);
}

} // namespace OFS
