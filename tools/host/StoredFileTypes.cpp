#include "host/StoredFileTypes.h"

#include <sys/stat.h>

#include <stdexcept>

namespace host
{

void check_stored_file_type(const std::string& path, mode_t mode)
{
    if (S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode))
        return;
    const char* type = S_ISFIFO(mode)   ? "a FIFO"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                                        : "of an unknown type";
    throw std::runtime_error(path + " is " + type +
                             ": only files, directories and symbolic links can be stored");
}

} // namespace host
