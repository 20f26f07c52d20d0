// The one way the host tools write their outputs: a file that appears at its
// destination only once it is complete.
#ifndef HOST_PENDING_FILE_H
#define HOST_PENDING_FILE_H

#include <string>

namespace host
{

// Written under a hidden name beside the destination (or at `path`, which
// must lie on the same file system, such as a scratch directory beside it)
// and renamed onto the destination by Commit(). Until then the destructor
// removes it, and so do SIGINT, SIGTERM and SIGHUP where the program does not
// handle them itself; a file-size limit makes writes fail with EFBIG rather
// than end the program (SIGXFSZ is ignored). A failure therefore leaves what
// was at the destination. Throws std::runtime_error naming the file.
class PendingFile
{
public:
    explicit PendingFile(const std::string& destination, const std::string& path = "");
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int FD() const { return fFD; }
    const std::string& Path() const { return fPath; }

    // Writes all of `size` bytes at the end of what was written; throws on
    // a failure, with the destination's name and the error text.
    void Write(const void* data, size_t size);
    // Closes the file and renames it onto the destination.
    void Commit();

    // A failure of a system call on the output: the destination's name and
    // the error text of errno.
    [[noreturn]] void Fail() const;

private:
    std::string fDestination;
    std::string fPath;
    int fFD = -1;
    int fSlot = -1;
};

// Writes all of `size` bytes to `fd` at its position, again after an
// interruption; false with errno set (ENOSPC when nothing more is taken)
// when it cannot.
bool write_all(int fd, const void* data, size_t size);

// A write beyond the file-size limit fails with EFBIG instead of ending the
// program (SIGXFSZ is ignored), so that the failure is reported and what
// was begun is cleaned up.
void fail_writes_beyond_size_limit();

} // namespace host

#endif
