#include "loader/file_systems/ofs/BPlusTree.h"

#include <stdlib.h>
#include <string.h>

#include "loader/debug.h"

namespace OFS
{

namespace
{

// Indexed by the header's data_type, as is kToMode, so both tables must keep the same order.
// SetTo() refuses types above OFS_BPLUSTREE_MAX_TYPE before either is used.
const uint32 kTypeCodes[] = {OFS_STRING_TYPE, OFS_INT32_TYPE, OFS_UINT32_TYPE, OFS_INT64_TYPE,
                             OFS_UINT64_TYPE, OFS_FLOAT_TYPE, OFS_DOUBLE_TYPE};

// The index bits an index directory must carry for each key type.
const uint32 kToMode[] = {OFS_S_STR_INDEX,       OFS_S_INT_INDEX,        OFS_S_UINT_INDEX,
                          OFS_S_LONG_LONG_INDEX, OFS_S_ULONG_LONG_INDEX, OFS_S_FLOAT_INDEX,
                          OFS_S_DOUBLE_INDEX};

// Copies instead of casting, because the arrays behind the variable-length keys can start at any
// alignment.
template <typename T>
T read_value(const void* bytes)
{
    T value;
    memcpy(&value, bytes, sizeof(T));
    return value;
}

// A numeric key; one shorter than its type reads as if padded with zeros.
template <typename T>
T numeric_key(const void* key, size_t length)
{
    T value = 0;
    // A longer key loses its extra bytes, and a shorter one is not sign-extended: the two bytes ff
    // ff read as an int32 give 65535 on a little-endian machine, not -1.
    memcpy(&value, key, length < sizeof(T) ? length : sizeof(T));
    return value;
}

template <typename T>
int32 compare_numbers(const void* key1, size_t length1, const void* key2, size_t length2)
{
    T a = numeric_key<T>(key1, length1);
    T b = numeric_key<T>(key2, length2);
    // Two comparisons instead of a subtraction, which could overflow for integers. A
    // floating-point NaN is neither smaller nor greater and so counts as equal.
    if (a < b)
        return -1;
    if (a > b)
        return 1;
    return 0;
}

// Views the node as an array of 8-byte words counted from its start. The index is not checked
// here; callers compare it with the node size first.
int64 node_word(const bplustree_node* node, uint32 index)
{
    return read_value<int64>((const uint8*)node + 8 * index);
}

// A duplicate node keeps its count in one byte at offset 16, inside word 2. Its values therefore
// start at word 3, and it can claim 255 at most.
uint8 duplicate_count(const bplustree_node* node)
{
    return ((const uint8*)node)[16];
}

// Whether a whole node of `nodeSize` bytes at `offset` lies inside a tree of
// `maximumSize` bytes, in arithmetic that cannot overflow.
bool node_fits(int64 offset, uint32 nodeSize, int64 maximumSize)
{
    // Offset 0 holds the tree header and is never a node. With nodes of 1024 bytes in a tree of
    // 4096, the last offset accepted is 3072.
    return offset > 0 && maximumSize >= (int64)nodeSize && offset <= maximumSize - (int64)nodeSize;
}

} // namespace

int32 compareKeys(uint32 type, const void* key1, size_t length1, const void* key2, size_t length2)
{
    switch (type) {
    case OFS_STRING_TYPE:
    case OFS_MIME_STRING_TYPE: {
        int result =
            strncmp((const char*)key1, (const char*)key2, length1 < length2 ? length1 : length2);
        if (result != 0)
            return result;
        // The common part is equal, so the shorter string sorts first: "ab" comes before "abc".
        // Lengths stop at a NUL, which makes a key stored with its terminator equal to one stored
        // without.
        size_t a = strnlen((const char*)key1, length1);
        size_t b = strnlen((const char*)key2, length2);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    case OFS_INT32_TYPE:
        return compare_numbers<int32>(key1, length1, key2, length2);
    case OFS_UINT32_TYPE:
        return compare_numbers<uint32>(key1, length1, key2, length2);
    case OFS_INT64_TYPE:
        return compare_numbers<int64>(key1, length1, key2, length2);
    case OFS_UINT64_TYPE:
        return compare_numbers<uint64>(key1, length1, key2, length2);
    case OFS_FLOAT_TYPE:
        return compare_numbers<float>(key1, length1, key2, length2);
    case OFS_DOUBLE_TYPE:
        return compare_numbers<double>(key1, length1, key2, length2);
    }
    // For a type not handled above key1 sorts first, whatever the bytes are.
    return -1;
}

bool bplustree_header::IsValid() const
{
    // The zero test must come before the modulo, which would otherwise divide by zero.
    if (magic != OFS_BPLUSTREE_MAGIC || node_size == 0 || root_node_pointer % (int64)node_size != 0)
        return false;
    // Both pointers may be null. The limit is the header's own maximum_size; the stream's real
    // size plays no part here.
    auto inRange = [this](int64 offset) {
        return offset == OFS_BPLUSTREE_NULL || node_fits(offset, node_size, maximum_size);
    };
    return inRange(root_node_pointer) && inRange(free_node_pointer);
}

uint16 bplustree_node::KeyEnd(int32 index) const
{
    return read_value<uint16>((const uint8*)this + KeyEndsOffset() + 2 * index);
}

int64 bplustree_node::ValueAt(int32 index) const
{
    return read_value<int64>((const uint8*)this + ValuesOffset() + 8 * index);
}

const uint8* bplustree_node::KeyAt(int32 index, uint16* length) const
{
    if (index < 0 || index >= all_key_count)
        return nullptr;
    // Key ends are running totals within the key area, so a key starts where the one before it
    // ends. Keys "ab", "cde" and "f" have ends 2, 5 and 6, and key 1 covers bytes 2 to 4, length
    // 3.
    uint16 end = KeyEnd(index);
    uint16 start = index > 0 ? KeyEnd(index - 1) : 0;
    // The ends come from disk: a decreasing pair would make the length wrap around, and an end
    // past all_key_length would reach beyond the keys.
    if (start > end || end > all_key_length)
        return nullptr;
    *length = end - start;
    return (const uint8*)this + sizeof(bplustree_node) + start;
}

BPlusTree::BPlusTree(const Stream* stream)
{
    fStatus = SetTo(stream);
}

BPlusTree::~BPlusTree()
{
    free(fSpareBlock.data);
}

status_t BPlusTree::SetTo(const Stream* stream)
{
    // The block read before belongs to the stream before, whose volume may
    // have had smaller blocks.
    free(fSpareBlock.data);
    fSpareBlock = NodeBlock();
    fStream = stream;
    fNodeSize = 0;
    fAllowDuplicates = false;
    memset(&fHeader, 0, sizeof(fHeader));
    if (stream == nullptr)
        return fStatus = STATUS_BAD_VALUE;

    CachedNode cached(this);
    const bplustree_header* header = cached.SetToHeader();
    if (header == nullptr)
        return fStatus = STATUS_IO_ERROR;
    memcpy(&fHeader, header, sizeof(fHeader));
    if (fHeader.maximum_size != stream->Size()) {
        dprintf("B+tree header size %ld doesn't fit file size %ld!\n", (long)fHeader.maximum_size,
                (long)stream->Size());
    }

    // Nodes are read from the one block that holds their start, so a node
    // must fit a block exactly some number of times.
    uint32 blockSize = stream->GetVolume().BlockSize();
    if (fHeader.node_size < sizeof(bplustree_node) || fHeader.node_size > blockSize ||
        blockSize % fHeader.node_size != 0) {
        dprintf("ofs: B+tree node size %u does not fit block size %u, inode %lld\n",
                fHeader.node_size, blockSize, (long long)stream->ID());
        return fStatus = STATUS_BAD_DATA;
    }
    if (!fHeader.IsValid())
        return fStatus = STATUS_BAD_DATA;

    fNodeSize = fHeader.node_size;
    if (fHeader.data_type > OFS_BPLUSTREE_MAX_TYPE)
        return fStatus = STATUS_BAD_TYPE;
    uint32 mode = stream->mode;
    if ((mode & OFS_S_DIRECTORY_KIND) != 0 &&
        (mode & OFS_S_INDEX_TYPES) != kToMode[fHeader.data_type])
        return fStatus = STATUS_BAD_TYPE;
    if ((mode & (S_IFDIR | OFS_S_ATTR_DIR | OFS_S_DIRECTORY_KIND)) == 0)
        return fStatus = STATUS_BAD_TYPE;
    fAllowDuplicates = (mode & OFS_S_ALLOW_DUPS) != 0;

    // The tree is usable (status OK) for the moment the root node is read.
    fStatus = STATUS_OK;
    const bplustree_node* root;
    status_t status = cached.SetTo(fHeader.root_node_pointer, &root, true);
    if (root == nullptr && status != STATUS_BAD_DATA)
        return fStatus = STATUS_BAD_DATA;
    return fStatus;
}

// A null link is not excused here; IsValidNode() allows it separately. Alignment to the node size
// is tested in CachedNode::SetTo().
bool BPlusTree::IsValidLink(off_t link) const
{
    return node_fits(link, fNodeSize, fHeader.maximum_size);
}

bool BPlusTree::IsValidNode(const bplustree_node* node) const
{
    auto linkOK = [this](off_t link) { return link == OFS_BPLUSTREE_NULL || IsValidLink(link); };
    return linkOK(node->left_link) && linkOK(node->right_link) && linkOK(node->overflow_link) &&
           node->UsedSize() <= fNodeSize;
}

// Binary search within one node. On a miss *_index is the first key greater than the searched one,
// and *_next is the value stored there, which in an inner node is the child to descend into. With
// keys 10, 20 and 30, searching 25 ends at index 2 and takes value 2; searching 35 ends at 3, past
// the last key, and takes the overflow link.
status_t BPlusTree::_FindKey(const bplustree_node* node, const uint8* key, uint16 keyLength,
                             uint16* _index, off_t* _next)
{
    if (node->all_key_count == 0) {
        *_index = 0;
        *_next = node->overflow_link;
        return STATUS_ENTRY_NOT_FOUND;
    }

    uint32 type = kTypeCodes[fHeader.data_type];
    int32 first = 0;
    int32 last = node->all_key_count - 1;
    while (first <= last) {
        int32 middle = (first + last) / 2;
        uint16 length;
        const uint8* other = node->KeyAt(middle, &length);
        if (other == nullptr || length > OFS_BPLUSTREE_MAX_KEY_LENGTH)
            return STATUS_BAD_DATA;
        int32 result = compareKeys(type, key, keyLength, other, length);
        if (result < 0)
            last = middle - 1;
        else if (result > 0)
            first = middle + 1;
        else {
            *_index = middle;
            *_next = node->ValueAt(middle);
            return STATUS_OK;
        }
    }
    *_index = first;
    *_next = first == node->all_key_count ? node->overflow_link : node->ValueAt(first);
    return STATUS_ENTRY_NOT_FOUND;
}

status_t BPlusTree::Find(const uint8* key, uint16 keyLength, off_t* _value)
{
    if (key == nullptr || keyLength == 0)
        return STATUS_BAD_VALUE;
    if (keyLength > OFS_BPLUSTREE_MAX_KEY_LENGTH)
        return STATUS_NAME_TOO_LONG;
    // With duplicates allowed, a leaf value may be a link to a list of values, which this lookup
    // cannot return as a single result.
    if (fAllowDuplicates)
        return STATUS_BAD_TYPE;
    if (fStatus != STATUS_OK)
        return fStatus;

    CachedNode cached(this);
    LoopGuard guard;
    off_t nodeOffset = fHeader.root_node_pointer;
    guard.Visit(nodeOffset);
    while (true) {
        const bplustree_node* node;
        if (cached.SetTo(nodeOffset, &node, true) != STATUS_OK || node == nullptr) {
            dprintf("ofs: b+tree node at %ld could not be loaded, inode %ld\n", (long)nodeOffset,
                    (long)fStream->ID());
            return STATUS_ERROR;
        }
        uint16 index;
        off_t next;
        status_t status = _FindKey(node, key, keyLength, &index, &next);
        // In a leaf the search result is final, and next is the stored value; callers that only
        // ask whether the key exists pass a null _value. In an inner node next is a child offset,
        // and missing the exact key is normal.
        if (node->IsLeaf()) {
            if (status == STATUS_OK && _value != nullptr)
                *_value = next;
            return status;
        }
        if (next == nodeOffset || !guard.Visit(next)) {
            dprintf("ofs: b+tree of inode %ld loops at node %ld\n", (long)fStream->ID(),
                    (long)next);
            return STATUS_ERROR;
        }
        nodeOffset = next;
    }
}

CachedNode::CachedNode(const BPlusTree* tree) : fTree(tree), fBorrowed(false)
{
    if (tree != nullptr && !tree->fSpareBlockLent) {
        fBlock = tree->fSpareBlock;
        tree->fSpareBlock = NodeBlock();
        tree->fSpareBlockLent = true;
        fBorrowed = true;
    }
}

CachedNode::~CachedNode()
{
    if (fBorrowed) {
        fTree->fSpareBlock = fBlock;
        fTree->fSpareBlockLent = false;
    } else {
        free(fBlock.data);
    }
}

const uint8* CachedNode::_Read(off_t offset, size_t size, const char* caller)
{
    const Stream& stream = *fTree->GetStream();
    if (offset >= stream.Size())
        return nullptr;
    block_run run;
    off_t runOffset;
    if (stream.FindBlockRun(offset, run, runOffset) != STATUS_OK)
        return nullptr;

    const Volume& volume = stream.GetVolume();
    uint32 blockSize = volume.BlockSize();
    off_t inRun = offset - runOffset;
    off_t block = volume.ToBlock(run) + (inRun >> volume.BlockShift());
    size_t inBlock = inRun & (blockSize - 1);
    if (inBlock + size > blockSize)
        return nullptr;

    if (fBlock.data == nullptr) {
        fBlock.data = (uint8*)malloc(blockSize);
        if (fBlock.data == nullptr)
            return nullptr;
    }
    if (block != fBlock.number) {
        status_t status = volume.ReadBlocks(block, fBlock.data, 1);
        if (status != STATUS_OK) {
            dprintf("ofs: %s:%d: %s\n", caller, __LINE__, boot::strerror(status));
            fBlock.number = -1;
            return nullptr;
        }
        fBlock.number = block;
    }
    return fBlock.data + inBlock;
}

const bplustree_header* CachedNode::SetToHeader()
{
    if (fTree == nullptr || fTree->GetStream() == nullptr) {
        dprintf("ofs: %s:%d: %s\n", "SetToHeader", __LINE__, "error message unavailable");
        return nullptr;
    }
    // The header goes straight to _Read(), since SetTo() refuses offset 0 as a node link.
    return (const bplustree_header*)_Read(0, sizeof(bplustree_header), "SetToHeader");
}

status_t CachedNode::SetTo(off_t offset, const bplustree_node** _node, bool check)
{
    *_node = nullptr;
    if (fTree == nullptr || fTree->GetStream() == nullptr)
        return STATUS_BAD_VALUE;
    if (!fTree->IsValidLink(offset) || offset % fTree->NodeSize() != 0)
        return STATUS_BAD_VALUE;

    const bplustree_node* node =
        (const bplustree_node*)_Read(offset, fTree->NodeSize(), "InternalSetTo");
    if (node == nullptr)
        return STATUS_OK;
    if (check && !fTree->IsValidNode(node)) {
        dprintf("ofs: invalid node [%p] read from offset %ld (block %ld), inode at %ld\n", node,
                (long)offset, (long)fBlock.number, (long)fTree->GetStream()->ID());
        return STATUS_BAD_DATA;
    }
    *_node = node;
    return STATUS_OK;
}

// Folds both kinds of failure, an error status and a missing node, into null, for callers that do
// not need the reason.
const bplustree_node* CachedNode::SetTo(off_t offset, bool check)
{
    const bplustree_node* node;
    if (SetTo(offset, &node, check) != STATUS_OK)
        return nullptr;
    return node;
}

// Nothing is read here; with a null node offset, the first Traverse() calls Goto() to find its
// starting leaf.
TreeIterator::TreeIterator(BPlusTree* tree)
    : fTree(tree), fCurrentNodeOffset(OFS_BPLUSTREE_NULL), fCurrentKey(0),
      fDuplicateNode(OFS_BPLUSTREE_NULL), fDuplicate(0), fNumDuplicates(0), fFragmentIndex(0),
      fIsFragment(false), fLeafGuardDirection(0)
{
}

// Goes to the first leaf when `to` is 0 and to the last leaf otherwise. The position changes only
// once a leaf is reached, so a failed call leaves it as it was.
status_t TreeIterator::Goto(int8 to)
{
    if (fTree == nullptr || fTree->GetStream() == nullptr)
        return STATUS_BAD_VALUE;
    if (fTree->InitCheck() != STATUS_OK)
        return STATUS_ERROR;

    CachedNode cached(fTree);
    LoopGuard guard;
    off_t nodeOffset = fTree->Header().root_node_pointer;
    guard.Visit(nodeOffset);
    while (true) {
        const bplustree_node* node;
        if (cached.SetTo(nodeOffset, &node, true) != STATUS_OK || node == nullptr)
            break;
        if (node->IsLeaf()) {
            fCurrentNodeOffset = nodeOffset;
            // Parks one step outside the leaf, since Traverse() moves before it reads: -1 becomes
            // key 0 going forward, and the key count becomes the last key going backward.
            fCurrentKey = to == 0 ? -1 : node->all_key_count;
            fDuplicateNode = OFS_BPLUSTREE_NULL;
            fLeafGuard.Reset();
            fLeafGuard.Visit(nodeOffset);
            fLeafGuardDirection = to == 0 ? 1 : -1;
            return STATUS_OK;
        }
        // Value 0 is the leftmost child and the overflow link the rightmost. An inner node without
        // keys has just the overflow link to follow.
        off_t next = to == 0 && node->all_key_count > 0 ? node->ValueAt(0) : node->overflow_link;
        if (next == nodeOffset || !guard.Visit(next))
            break;
        nodeOffset = next;
    }
    dprintf("ofs: %s fails\n", "Goto");
    return STATUS_ERROR;
}

status_t TreeIterator::_StartDuplicates(CachedNode& cached, off_t reference, off_t* value)
{
    off_t offset = bplustree_duplicate_offset(reference);
    // Loaded unchecked, because duplicate nodes are laid out differently from key nodes; the
    // bounds are tested below instead.
    const bplustree_node* node = cached.SetTo(offset, false);
    if (node == nullptr)
        return STATUS_ERROR;

    uint32 words = fTree->NodeSize() / 8;
    fIsFragment = bplustree_link_type(reference) == OFS_DUPLICATE_FRAGMENT;
    fFragmentIndex = bplustree_fragment_index(reference);
    // Fragments start 8 words apart, a count followed by values: fragment 2 has its count in word
    // 16 and values from word 17. A whole duplicate node has its values from word 3.
    uint32 first = fIsFragment ? fFragmentIndex * 8 + 1 : 3;
    // The count word is read only if it lies inside the node. Otherwise the count is 0, and
    // `first` alone makes the next test fail.
    uint32 count = first > words ? 0
                   : fIsFragment ? node_word(node, first - 1) & 0xff
                                 : duplicate_count(node);
    if (first + count > words) {
        dprintf("ofs: duplicate list at %lld runs past its node\n", (long long)offset);
        return STATUS_BAD_DATA;
    }
    // Set only after the bounds test, so a refused list is not left pending for the next
    // Traverse().
    fDuplicateNode = offset;
    fNumDuplicates = count;
    // Index of the next value to hand out; value 0 is returned by this call.
    fDuplicate = 1;
    fDuplicateGuard.Reset();
    fDuplicateGuard.Visit(offset);
    *value = count > 0 ? node_word(node, first) : 0;
    return STATUS_OK;
}

// Returns the next value of the pending list. At its end it clears fDuplicateNode and reports
// STATUS_ENTRY_NOT_FOUND, which Traverse() takes as the signal to move to the next key.
status_t TreeIterator::_NextDuplicate(CachedNode& cached, off_t* value, uint16* duplicate)
{
    while (true) {
        const bplustree_node* node = cached.SetTo(fDuplicateNode, false);
        if (node == nullptr)
            return STATUS_ERROR;
        if (fDuplicate < fNumDuplicates) {
            uint32 first = fIsFragment ? fFragmentIndex * 8 + 1 : 3;
            *value = node_word(node, first + fDuplicate);
            fDuplicate++;
            // 2 marks a further value of the same key, 1 its first value and 0 a key with a plain
            // value.
            if (duplicate != nullptr)
                *duplicate = 2;
            return STATUS_OK;
        }
        off_t next = node->right_link;
        // Only whole duplicate nodes are chained; a fragment list ends with its own count.
        if (fIsFragment || next == OFS_BPLUSTREE_NULL) {
            fDuplicateNode = OFS_BPLUSTREE_NULL;
            return STATUS_ENTRY_NOT_FOUND;
        }
        if (!fDuplicateGuard.Visit(next)) {
            dprintf("ofs: duplicate list loops at node %lld\n", (long long)next);
            fDuplicateNode = OFS_BPLUSTREE_NULL;
            return STATUS_BAD_DATA;
        }
        node = cached.SetTo(next, false);
        if (node == nullptr)
            return STATUS_ERROR;
        uint32 count = duplicate_count(node);
        // A 1024-byte node has 128 words, which leaves room for 125 values after the first three.
        if (3 + count > fTree->NodeSize() / 8) {
            dprintf("ofs: duplicate list at %lld runs past its node\n", (long long)next);
            return STATUS_BAD_DATA;
        }
        fDuplicateNode = next;
        // Nothing from this node has been returned yet, so counting starts at 0. The loop then
        // loads it again through the cache, and passes over it if it is empty.
        fDuplicate = 0;
        fNumDuplicates = count;
    }
}

status_t TreeIterator::Traverse(int8 direction, void* key, uint16* keyLength, uint16 maxLength,
                                off_t* value, uint16* duplicate)
{
    if (fTree == nullptr)
        return STATUS_INTERRUPTED;
    if (fCurrentNodeOffset == OFS_BPLUSTREE_NULL && Goto(direction == 1 ? 0 : 1) != STATUS_OK)
        return STATUS_ERROR;

    CachedNode cached(fTree);
    // Remaining values of the current key come first, in list order whatever the direction. Key
    // and length are not written again, so the caller must keep those of the earlier call.
    if (fDuplicateNode != OFS_BPLUSTREE_NULL) {
        status_t status = _NextDuplicate(cached, value, duplicate);
        if (status != STATUS_ENTRY_NOT_FOUND)
            return status;
    }

    off_t savedNode = fCurrentNodeOffset;
    int32 savedKey = fCurrentKey;
    // After a turn the walk rightly meets leaves it has already seen, so the guard starts afresh
    // from the current one.
    if (direction != fLeafGuardDirection) {
        fLeafGuard.Reset();
        fLeafGuard.Visit(fCurrentNodeOffset);
        fLeafGuardDirection = direction;
    }
    LoopGuard savedGuard = fLeafGuard;
    // Puts the position back on the key last returned. A caller can then retry with a larger
    // buffer, or turn round at the end: from key 4 of 5, a failed forward step returns to 4 and a
    // backward step gives 3.
    auto restore = [&](status_t status) {
        fCurrentNodeOffset = savedNode;
        fCurrentKey = savedKey;
        fLeafGuard = savedGuard;
        return status;
    };

    const bplustree_node* node = cached.SetTo(fCurrentNodeOffset, true);
    if (node == nullptr)
        return STATUS_ERROR;
    if (duplicate != nullptr)
        *duplicate = 0;

    bool forward = direction > 0;
    fCurrentKey += direction;
    // A loop and not a single test, because a neighbouring leaf may be empty: its count of 0
    // leaves the key out of range in either direction.
    while (forward ? fCurrentKey >= node->all_key_count : fCurrentKey < 0) {
        off_t next = forward ? node->right_link : node->left_link;
        if (next == OFS_BPLUSTREE_NULL)
            return restore(STATUS_ENTRY_NOT_FOUND);
        if (!fLeafGuard.Visit(next)) {
            dprintf("ofs: leaf chain of inode %lld loops at node %lld\n",
                    (long long)fTree->GetStream()->ID(), (long long)next);
            return restore(STATUS_BAD_DATA);
        }
        node = cached.SetTo(next, true);
        if (node == nullptr)
            return restore(STATUS_ERROR);
        fCurrentNodeOffset = next;
        fCurrentKey = forward ? 0 : node->all_key_count - 1;
    }

    uint16 length;
    const uint8* bytes = node->KeyAt(fCurrentKey, &length);
    // The position is not restored here, so the next call steps past the unreadable key.
    if (bytes == nullptr || length > OFS_BPLUSTREE_MAX_KEY_LENGTH)
        return STATUS_BAD_DATA;

    if (fTree->Header().data_type == OFS_BPLUSTREE_STRING_TYPE) {
        // String keys need one more byte for the terminator, so a key as long as the buffer does
        // not fit.
        if (length >= maxLength) {
            if (maxLength < OFS_BPLUSTREE_MAX_KEY_LENGTH)
                return restore(STATUS_BUFFER_OVERFLOW);
            // Reached only when the key length, maxLength and the maximum are all equal; the last
            // byte gives way to the terminator.
            length = OFS_BPLUSTREE_MAX_KEY_LENGTH - 1;
        }
        memcpy(key, bytes, length);
        ((char*)key)[length] = '\0';
    } else {
        // Other keys get no terminator, so an exact fit is enough.
        if (length > maxLength)
            return restore(STATUS_BUFFER_OVERFLOW);
        memcpy(key, bytes, length);
    }
    *keyLength = length;

    off_t nodeValue = node->ValueAt(fCurrentKey);
    int32 linkType = bplustree_link_type(nodeValue);
    // The link bits count only in a tree that allows duplicates; elsewhere the value is returned
    // just as stored.
    if (fTree->AllowsDuplicates() &&
        (linkType == OFS_DUPLICATE_NODE || linkType == OFS_DUPLICATE_FRAGMENT)) {
        if (duplicate != nullptr)
            *duplicate = 1;
        return _StartDuplicates(cached, nodeValue, value);
    }
    *value = nodeValue;
    return STATUS_OK;
}

} // namespace OFS
