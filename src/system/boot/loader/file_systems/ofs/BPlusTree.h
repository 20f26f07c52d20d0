// The B+tree that holds a directory's entries in its data stream.
#ifndef OFS_BPLUSTREE_H
#define OFS_BPLUSTREE_H

#include "loader/file_systems/LoopGuard.h"
#include "loader/file_systems/ofs/Stream.h"

namespace OFS
{

// Declares the lookup and walking side of the B+tree in a directory's stream. BPlusTree keeps the
// tree's header and answers key lookups, CachedNode brings in nodes by their offset, and
// TreeIterator remembers a place in the tree from one call to the next.
int32 compareKeys(uint32 type, const void* key1, size_t length1, const void* key2, size_t length2);

// A block of a tree's stream as a CachedNode holds it.
struct NodeBlock {
    uint8* data = nullptr;
    off_t number = -1;
};

class BPlusTree
{
public:
    explicit BPlusTree(const Stream* stream);
    ~BPlusTree();
    BPlusTree(const BPlusTree&) = delete;
    BPlusTree& operator=(const BPlusTree&) = delete;

    status_t SetTo(const Stream* stream);
    status_t InitCheck() const { return fStatus; }

    // Directory passes an entry name as the key, its length without the terminator, and takes the
    // value as the block number of the entry's inode.
    status_t Find(const uint8* key, uint16 keyLength, off_t* value);

    const Stream* GetStream() const { return fStream; }
    const bplustree_header& Header() const { return fHeader; }
    uint32 NodeSize() const { return fNodeSize; }
    bool AllowsDuplicates() const { return fAllowDuplicates; }
    bool IsValidLink(off_t link) const;
    bool IsValidNode(const bplustree_node* node) const;

private:
    friend class CachedNode;

    status_t _FindKey(const bplustree_node* node, const uint8* key, uint16 keyLength, uint16* index,
                      off_t* next);

    const Stream* fStream;
    // The block the last CachedNode of the tree read, lent to the next one:
    // a tree step mostly lands in the block of the one before, and the
    // volume is never written. Null data while it is lent.
    mutable NodeBlock fSpareBlock;
    mutable bool fSpareBlockLent = false;
    bplustree_header fHeader;
    uint32 fNodeSize;
    bool fAllowDuplicates;
    status_t fStatus;
};

// One node read from the tree's stream into a block buffer: the tree's, or
// one of its own while another CachedNode of the tree holds that.
class CachedNode
{
public:
    explicit CachedNode(const BPlusTree* tree);
    ~CachedNode();

    const bplustree_header* SetToHeader();
    status_t SetTo(off_t offset, const bplustree_node** node, bool check);
    const bplustree_node* SetTo(off_t offset, bool check);

private:
    const uint8* _Read(off_t offset, size_t size, const char* caller);

    const BPlusTree* fTree;
    NodeBlock fBlock;
    bool fBorrowed;
};

// Directory::Open allocates one of these per open and uses it as the cookie, so each open has its
// own position.
class TreeIterator
{
public:
    explicit TreeIterator(BPlusTree* tree);

    status_t Goto(int8 to);
    status_t Traverse(int8 direction, void* key, uint16* keyLength, uint16 maxLength, off_t* value,
                      uint16* duplicate);
    // Clears the tree pointer only; the position fields keep their values.
    void Stop() { fTree = nullptr; }

private:
    status_t _NextDuplicate(CachedNode& cached, off_t* value, uint16* duplicate);
    status_t _StartDuplicates(CachedNode& cached, off_t reference, off_t* value);

    BPlusTree* fTree;
    off_t fCurrentNodeOffset;
    int32 fCurrentKey;
    off_t fDuplicateNode;
    uint16 fDuplicate;
    uint16 fNumDuplicates;
    uint16 fFragmentIndex;
    bool fIsFragment;
    // Leaf chains and duplicate chains come from disk and may loop.
    LoopGuard fLeafGuard;
    int8 fLeafGuardDirection;
    LoopGuard fDuplicateGuard;
};

} // namespace OFS

#endif
