// Creating the files orvia-mkdisk writes itself.
#ifndef ORVIA_MKDISK_NEW_FILE_H
#define ORVIA_MKDISK_NEW_FILE_H

#include <cstdint>
#include <string>

namespace mkdisk
{

// A new file (it must not exist) holding `contents`, grown to `size` bytes
// without writing them when `size` is larger: the rest reads as zeros and
// takes no room. Throws Error.
void write_new_file(const std::string& path, const std::string& contents, uint64_t size = 0);

} // namespace mkdisk

#endif
