// What the host tools store of a directory tree: files, directories and
// symbolic links, the same rule in every tool.
#ifndef HOST_STORED_FILE_TYPES_H
#define HOST_STORED_FILE_TYPES_H

#include <sys/types.h>

#include <string>

namespace host
{

// Throws std::runtime_error naming the path and its type unless `mode` is a
// regular file, a directory or a symbolic link: a FIFO, a socket or a device
// in a tree is refused rather than left out, so that nothing goes missing
// without a word.
void check_stored_file_type(const std::string& path, mode_t mode);

} // namespace host

#endif
