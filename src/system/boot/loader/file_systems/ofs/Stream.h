// The data stream of one inode: finding runs, reading contents, link targets
// and the entry name from the small-data region.
#ifndef OFS_STREAM_H
#define OFS_STREAM_H

#include "loader/file_systems/ofs/Volume.h"

namespace OFS
{

// Copies a string of at most `sourceLength` bytes (it need not be terminated)
// into a buffer of at least one byte, truncated and terminated.
void copy_bounded(char* buffer, size_t bufferSize, const char* source, size_t sourceLength);

// The inode's own check, also used on an inode that no node was built for.
status_t check_inode(const ofs_inode& inode, const Volume& volume);

class Stream : public ofs_inode
{
public:
    Stream(Volume& volume, block_run run);
    Stream(Volume& volume, off_t id);
    Stream(const Stream& other);
    ~Stream();
    Stream& operator=(const Stream&) = delete;

    status_t InitCheck() const;

    Volume& GetVolume() const { return *fVolume; }
    off_t ID() const { return fVolume->ToBlock(inode_num); }
    off_t Size() const { return data.size; }

    status_t FindBlockRun(off_t position, block_run& run, off_t& offset) const;
    status_t ReadAt(off_t position, uint8* buffer, size_t* length) const;
    status_t ReadLink(char* buffer, size_t bufferSize) const;
    status_t GetName(char* buffer, size_t bufferSize) const;

    static Node* NodeFactory(Volume& volume, off_t id);

private:
    void _Load(off_t id);
    status_t _FindIndirectRun(off_t position, block_run& run, off_t& offset) const;
    status_t _FindDoubleIndirectRun(off_t position, block_run& run, off_t& offset) const;
    // A block of runs of the indirect or double-indirect range, read once for
    // the lookups after it.
    status_t _ReadRunBlock(off_t block, const block_run*& runs) const;

    Volume* fVolume;

    // A fragmented file has a run for every few blocks: reading it front to
    // back looks each of them up. The last two blocks of runs read (the two
    // levels of the double-indirect range) are kept, and a lookup in the
    // indirect range goes on from the run found last instead of from the
    // range's start. Allocated on the first indirect lookup.
    struct RunBlock {
        off_t number;
        block_run* runs;
    };
    mutable RunBlock fRunBlocks[2];
    mutable int fRecentRunBlock;
    // Where the last indirect lookup ended: the block of runs, the run in it
    // and the file position the run starts at.
    struct IndirectCursor {
        bool valid;
        uint32 block;
        uint32 index;
        off_t running;
    };
    mutable IndirectCursor fIndirectCursor;
};

} // namespace OFS

#endif
