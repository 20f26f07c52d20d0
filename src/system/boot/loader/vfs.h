// The loader's virtual file system: nodes, directories, descriptors and the
// POSIX-style calls on top of them.
#ifndef LOADER_VFS_H
#define LOADER_VFS_H

#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "support/DoublyLinkedList.h"
#include "support/Errors.h"
#include "support/SupportDefs.h"

struct file_map_run {
    off_t offset;
    off_t block;
    off_t len;
};

class Node
{
public:
    Node();
    virtual ~Node();

    virtual status_t Open(void** cookie, int mode);
    virtual status_t Close(void* cookie);

    virtual ssize_t ReadAt(void* cookie, off_t position, void* buffer, size_t size) = 0;
    virtual ssize_t WriteAt(void* cookie, off_t position, const void* buffer, size_t size) = 0;

    virtual status_t ReadLink(char* buffer, size_t bufferSize);
    virtual status_t GetName(char* nameBuffer, size_t bufferSize) const;
    virtual status_t GetFileMap(struct file_map_run* runs, int32* count);
    virtual int32 Type() const;
    virtual off_t Size() const;
    virtual ino_t Inode() const;
    // The mounted file system the node belongs to, which tells apart nodes
    // of two volumes with the same inode number; null where it is unknown.
    virtual const void* FileSystem() const;
    // The logical block size of a block device; 0 for nodes that are none
    // or that do not report one.
    virtual uint32 BlockSize() const;

    void Stat(struct stat& stat);

    status_t Acquire();
    status_t Release();

    DoublyLinkedListLink<Node> fLink;

protected:
    int32 fRefCount;
};

typedef DoublyLinkedList<Node> NodeList;

class Directory : public Node
{
public:
    Directory();

    ssize_t ReadAt(void* cookie, off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(void* cookie, off_t position, const void* buffer, size_t size) override;

    int32 Type() const override;

    virtual Node* Lookup(const char* name, bool traverseLinks);
    virtual Node* LookupDontTraverse(const char* name) = 0;

    virtual status_t GetNextEntry(void* cookie, char* nameBuffer, size_t bufferSize) = 0;
    virtual status_t GetNextNode(void* cookie, Node** node) = 0;
    virtual status_t Rewind(void* cookie) = 0;
    virtual bool IsEmpty() = 0;

    virtual status_t CreateFile(const char* name, mode_t permissions, Node** node);
};

class ConsoleNode : public Node
{
public:
    ConsoleNode();

    virtual ssize_t Read(void* buffer, size_t size);
    virtual ssize_t Write(const void* buffer, size_t size);

    virtual void ClearScreen() = 0;
    virtual int32 Width() = 0;
    virtual int32 Height() = 0;
    virtual void SetCursor(int32 x, int32 y) = 0;
    virtual void SetCursorVisible(bool visible) = 0;
    virtual void SetColors(int32 foreground, int32 background) = 0;
};

class MemoryDisk : public Node
{
public:
    MemoryDisk(const uint8* data, size_t size, const char* name);

    ssize_t ReadAt(void* cookie, off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(void* cookie, off_t position, const void* buffer, size_t size) override;

    off_t Size() const override;
    status_t GetName(char* nameBuffer, size_t bufferSize) const override;

private:
    const uint8* fData;
    off_t fSize;
    char fName[64];
};

class Descriptor
{
public:
    Descriptor(Node* node, void* cookie);
    ~Descriptor();

    ssize_t Read(void* buffer, size_t size);
    ssize_t Write(const void* buffer, size_t size);
    ssize_t ReadAt(off_t position, void* buffer, size_t size);
    ssize_t WriteAt(off_t position, const void* buffer, size_t size);

    void Stat(struct stat& stat);
    status_t Seek(off_t position, int mode);

    off_t Offset() const { return fOffset; }
    int32 RefCount() const { return fRefCount; }

    status_t Acquire();
    status_t Release();

    Node* GetNode() const { return fNode; }

private:
    Node* fNode;
    void* fCookie;
    off_t fOffset;
    int32 fRefCount;
};

#define MAX_VFS_DESCRIPTORS 64

// How often open_node found every descriptor in use. What failed for it
// (a device, a volume) is otherwise just not there; hosts that open many
// disk images check this to say so.
int32 descriptor_table_full_count();

// The root directory of all mounted volumes (see RootFileSystem.h).
class RootFileSystem;
extern RootFileSystem* gRoot;

struct stage2_args;
// Creates gRoot.
status_t vfs_init(stage2_args* args);

// The POSIX-style calls and the other VFS entry points. They live in
// namespace boot because a hosted C library has functions of the same names.
namespace boot
{

struct dirent {
    int32 d_dev;
    int32 d_pdev;
    ino_t d_ino;
    ino_t d_pino;
    unsigned short d_reclen;
    char d_name[256];
};

struct __DIR;
typedef __DIR DIR;

struct iovec {
    void* iov_base;
    size_t iov_len;
};

int open_node(Node* node, int mode);
int open_from(Directory* directory, const char* path, int openMode, mode_t permissions = 0);
status_t get_node_for_path(Directory* directory, char* path, Node** _node);
status_t get_stat(Directory* directory, const char* path, struct stat& stat);
Node* get_node_from(int fd);

DIR* open_directory(Directory* baseDirectory, const char* path);
Directory* directory_from(DIR* dir);

int open(const char* path, int openMode, ...);
ssize_t read(int fd, void* buffer, size_t size);
ssize_t write(int fd, const void* buffer, size_t size);
ssize_t pread(int fd, void* buffer, size_t size, off_t position);
ssize_t pwrite(int fd, const void* buffer, size_t size, off_t position);
ssize_t read_pos(int fd, off_t position, void* buffer, size_t size);
ssize_t write_pos(int fd, off_t position, const void* buffer, size_t size);
ssize_t writev(int fd, const struct iovec* vectors, int count);
off_t lseek(int fd, off_t offset, int whence);
int dup(int fd);
int close(int fd);
int fstat(int fd, struct stat* stat);
int ftruncate(int fd, off_t length);

DIR* opendir(const char* path);
struct dirent* readdir(DIR* dir);
void rewinddir(DIR* dir);
int closedir(DIR* dir);

} // namespace boot

#endif
