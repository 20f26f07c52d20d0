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
// written through, so a package cannot reach outside the directory. Before
// anything is written, an entry whose place holds a file or a link is
// refused unless `force` is given (a directory where the package has one is
// entered), and so is one whose place holds a directory. Each file and link
// is written under a scratch name and renamed into its place when complete;
// on a failure what this call created is removed again. Throws
// std::runtime_error with the message.
void extract_package(PackageContents& contents, const std::string& directory, bool force);

} // namespace fpkg

#endif
