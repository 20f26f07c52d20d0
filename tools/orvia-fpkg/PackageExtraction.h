// Writes the tree of a package below a directory and nowhere else.
#ifndef ORVIA_FPKG_PACKAGE_EXTRACTION_H
#define ORVIA_FPKG_PACKAGE_EXTRACTION_H

#include <string>

#include "PackageContents.h"

namespace fpkg
{

// Creates `directory` if needed and writes every entry below it with its
// permissions and modification time. Paths are walked from `directory` one
// component at a time and no symbolic link is followed on the way or
// written through, so a package cannot reach outside the directory; an
// entry whose place is taken by something else is refused. Throws
// std::runtime_error with the message.
void extract_package(PackageContents& contents, const std::string& directory);

} // namespace fpkg

#endif
