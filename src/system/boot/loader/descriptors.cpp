// Open files: the Descriptor class, the table of 64 descriptors and the
// POSIX-style calls on descriptor numbers.
#include <errno.h>

#include <new>

#include "loader/debug.h"
#include "loader/vfs.h"

// Indexed by descriptor number; a null pointer marks a free slot.
static Descriptor* sDescriptors[MAX_VFS_DESCRIPTORS];
// Counts the open_node() calls refused because no slot was free. It is never reset here.
static int32 sTableFullCount = 0;

// A descriptor starts with one reference, which belongs to the number that open_node() returns.
Descriptor::Descriptor(Node* node, void* cookie)
    : fNode(node), fCookie(cookie), fOffset(0), fRefCount(1)
{
}

// The node is not closed here. Release() does that when the last reference goes, so that the
// status of closing it can be returned.
Descriptor::~Descriptor() {}

// The offset moves by the bytes actually transferred. After a short read the next one continues
// where the data stopped, and after an error the offset is unchanged.
ssize_t Descriptor::Read(void* buffer, size_t size)
{
    ssize_t bytesRead = fNode->ReadAt(fCookie, fOffset, buffer, size);
    if (bytesRead > 0)
        fOffset += bytesRead;
    return bytesRead;
}

ssize_t Descriptor::Write(const void* buffer, size_t size)
{
    ssize_t bytesWritten = fNode->WriteAt(fCookie, fOffset, buffer, size);
    if (bytesWritten > 0)
        fOffset += bytesWritten;
    return bytesWritten;
}

// Positioned access leaves fOffset alone, so it can be mixed with sequential reads and writes.
ssize_t Descriptor::ReadAt(off_t position, void* buffer, size_t size)
{
    return fNode->ReadAt(fCookie, position, buffer, size);
}

ssize_t Descriptor::WriteAt(off_t position, const void* buffer, size_t size)
{
    return fNode->WriteAt(fCookie, position, buffer, size);
}

void Descriptor::Stat(struct stat& stat)
{
    fNode->Stat(stat);
}

// The new position for an lseek-style request, or -1 when the origin is
// unknown or the result would be negative (or overflow).
static off_t seek_target(Node* node, off_t current, off_t offset, int whence)
{
    off_t base;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = current;
        break;
    case SEEK_END:
        base = node->Size();
        break;
    default:
        return -1;
    }
    // With a size of 100, SEEK_END and an offset of -10 give 90. With a current position of 5,
    // SEEK_CUR and -8 would give -3 and are refused. Positions past the end are accepted, as
    // nothing here compares them with the size.
    off_t position;
    if (__builtin_add_overflow(base, offset, &position) || position < 0)
        return -1;
    return position;
}

// A refused request leaves the offset where it was.
status_t Descriptor::Seek(off_t position, int mode)
{
    off_t target = seek_target(fNode, fOffset, position, mode);
    if (target < 0)
        return STATUS_BAD_VALUE;
    fOffset = target;
    return STATUS_OK;
}

status_t Descriptor::Acquire()
{
    fRefCount++;
    return STATUS_OK;
}

// Dropping the last reference closes the node but does not delete the descriptor. boot::close()
// still needs the object to read RefCount() and deletes it afterwards.
status_t Descriptor::Release()
{
    if (--fRefCount == 0)
        return fNode->Close(fCookie);
    return STATUS_OK;
}

int32 descriptor_table_full_count()
{
    return sTableFullCount;
}

namespace boot
{

// Returns null for a number outside the table as well as for a free slot, without touching errno.
static Descriptor* descriptor_for(int fd)
{
    if (fd < 0 || fd >= MAX_VFS_DESCRIPTORS)
        return nullptr;
    return sDescriptors[fd];
}

// Looks the descriptor up; a bad number sets errno.
static Descriptor* checked_descriptor(int fd)
{
    Descriptor* descriptor = descriptor_for(fd);
    if (descriptor == nullptr)
        errno = STATUS_BAD_FILE_DESCRIPTOR;
    return descriptor;
}

// Turns a byte count or negative status into the POSIX-style result.
static ssize_t posix_result(ssize_t result)
{
    if (result < 0) {
        // The negative status is stored as it is, so errno holds a status code here and not a
        // positive POSIX error number.
        errno = result;
        return -1;
    }
    return result;
}

// Opens the node and gives it the lowest free number. Failures come back directly as a negative
// status, and errno is not set here.
int open_node(Node* node, int mode)
{
    if (node == nullptr)
        return STATUS_ERROR;

    // The slot is looked for before the node is opened, so a full table leaves nothing to close.
    int fd = 0;
    while (fd < MAX_VFS_DESCRIPTORS && sDescriptors[fd] != nullptr)
        fd++;
    if (fd == MAX_VFS_DESCRIPTORS) {
        dprintf("vfs: all %d descriptors are in use\n", MAX_VFS_DESCRIPTORS);
        sTableFullCount++;
        return STATUS_ERROR;
    }

    void* cookie = nullptr;
    status_t status = node->Open(&cookie, mode);
    if (status < 0)
        return status;

    Descriptor* descriptor = new (std::nothrow) Descriptor(node, cookie);
    if (descriptor == nullptr) {
        // The node was opened successfully, so it has to be closed again if there is no descriptor
        // to hold its cookie.
        node->Close(cookie);
        return STATUS_NO_MEMORY;
    }
    sDescriptors[fd] = descriptor;
    return fd;
}

// The node is returned without an extra reference. A bad number gives null and leaves errno alone.
Node* get_node_from(int fd)
{
    Descriptor* descriptor = descriptor_for(fd);
    return descriptor != nullptr ? descriptor->GetNode() : nullptr;
}

ssize_t read(int fd, void* buffer, size_t size)
{
    Descriptor* descriptor = checked_descriptor(fd);
    if (descriptor == nullptr)
        return -1;
    return posix_result(descriptor->Read(buffer, size));
}

ssize_t write(int fd, const void* buffer, size_t size)
{
    Descriptor* descriptor = checked_descriptor(fd);
    if (descriptor == nullptr)
        return -1;
    return posix_result(descriptor->Write(buffer, size));
}

ssize_t read_pos(int fd, off_t position, void* buffer, size_t size)
{
    Descriptor* descriptor = checked_descriptor(fd);
    if (descriptor == nullptr)
        return -1;
    return posix_result(descriptor->ReadAt(position, buffer, size));
}

ssize_t write_pos(int fd, off_t position, const void* buffer, size_t size)
{
    Descriptor* descriptor = checked_descriptor(fd);
    if (descriptor == nullptr)
        return -1;
    return posix_result(descriptor->WriteAt(position, buffer, size));
}

ssize_t pread(int fd, void* buffer, size_t size, off_t position)
{
    return read_pos(fd, position, buffer, size);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t position)
{
    return write_pos(fd, position, buffer, size);
}

// Writes the vectors in order at the descriptor's offset. A count of zero succeeds before the
// descriptor number is even looked at.
ssize_t writev(int fd, const struct iovec* vectors, int count)
{
    if (count < 0) {
        errno = STATUS_BAD_VALUE;
        return -1;
    }
    if (count == 0)
        return 0;
    Descriptor* descriptor = checked_descriptor(fd);
    if (descriptor == nullptr)
        return -1;

    ssize_t total = 0;
    for (int i = 0; i < count; i++) {
        ssize_t written = descriptor->Write(vectors[i].iov_base, vectors[i].iov_len);
        // An error after some progress still reports the bytes written so far, with errno set. If
        // the first vector wrote 100 bytes and the second one fails, the result is 100; if the
        // first one fails, it is -1.
        if (written < 0) {
            errno = written;
            return total > 0 ? total : -1;
        }
        total += written;
        // A short write ends the loop, since continuing with the next vector would leave a gap in
        // the data. Vectors of 100 and 50 bytes with only 20 bytes of the second written return
        // 120.
        if ((size_t)written != vectors[i].iov_len)
            break;
    }
    return total;
}

off_t lseek(int fd, off_t offset, int whence)
{
    Descriptor* descriptor = checked_descriptor(fd);
    if (descriptor == nullptr)
        return -1;
    if (descriptor->Seek(offset, whence) != STATUS_OK) {
        errno = STATUS_BAD_FILE_DESCRIPTOR;
        return -1;
    }
    return descriptor->Offset();
}

// Returns the same number with one more reference, not a new slot. Both users share the offset,
// and each has to call close() once.
int dup(int fd)
{
    Descriptor* descriptor = checked_descriptor(fd);
    if (descriptor == nullptr)
        return -1;
    descriptor->Acquire();
    return fd;
}

int close(int fd)
{
    Descriptor* descriptor = checked_descriptor(fd);
    if (descriptor == nullptr)
        return -1;

    status_t status = descriptor->Release();
    // Other references remain, so the number stays valid and the node stays open.
    if (descriptor->RefCount() > 0)
        return 0;

    delete descriptor;
    // The slot is freed even if closing the node failed; the caller gets the error but must not
    // close the number again.
    sDescriptors[fd] = nullptr;
    if (status < 0) {
        errno = status;
        return -1;
    }
    return status;
}

int fstat(int fd, struct stat* stat)
{
    if (stat == nullptr) {
        errno = STATUS_BAD_VALUE;
        return -1;
    }
    Descriptor* descriptor = checked_descriptor(fd);
    if (descriptor == nullptr)
        return -1;
    descriptor->Stat(*stat);
    return 0;
}

int ftruncate(int fd, off_t length)
{
    dprintf("ftruncate() not implemented!\n");
    errno = STATUS_BAD_FILE_DESCRIPTOR;
    return -1;
}

} // namespace boot
