/*
 * Creates a file that must not exist yet, writes the contents in one call and lets ftruncate
 * extend it.
 */
#include "NewFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Error.h"

namespace mkdisk
{

void write_new_file(const std::string& path, const std::string& contents, uint64_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw_system_error(path);
    bool ok = write(fd, contents.data(), contents.size()) == (ssize_t)contents.size() &&
              (size <= contents.size() || ftruncate(fd, size) == 0);
    // close may change errno, and the message needs the earlier call's value.
    int error = errno;
    close(fd);
    errno = error;
    if (!ok)
        throw_system_error(path);
}

} // namespace mkdisk
