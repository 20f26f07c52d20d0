// Packages written by orvia-fpkg, placed as packages/orvia.fpkg on an OFS
// volume made by orvia-mkofs (which then plays the system directory), and
// mounted with the package file system.
#ifndef TESTS_UNIT_PACKAGEFS_PACKAGE_FS_TEST_SUPPORT_H
#define TESTS_UNIT_PACKAGEFS_PACKAGE_FS_TEST_SUPPORT_H

#include <string>
#include <vector>

#include "firmware/Machine.h"
#include "loader/vfs.h"
#include "support/LoaderLog.h"
#include "support/OfsTreeVolume.h"
#include "support/TestSupport.h"

namespace packagefs_test
{

using Bytes = std::vector<unsigned char>;

// Writes the package of `source` with orvia-fpkg and returns its bytes.
Bytes make_package(const test::TempDir& dir, const std::string& source,
                   const std::string& compression);

// A system directory holding packages/orvia.fpkg (and settings/packages
// when the settings text is not empty).
class SystemVolume : public test::OfsTreeVolume
{
public:
    SystemVolume(const test::TempDir& dir, const Bytes& package, const std::string& settings = "");
};

// The package of a system volume, mounted.
struct Mount {
    explicit Mount(Directory* system);
    ~Mount();

    status_t status;
    Directory* root = nullptr;
};

struct Walked {
    int32 type;
    off_t size;
    ino_t inode;
    std::string link;
};

// Every entry below the directory in listing order (parents first), by path.
std::vector<std::pair<std::string, Walked>> walk(Directory* directory);

// The node at the path, found component by component without following links.
Node* find(Directory* root, const std::string& path);

using test::log_contains;

} // namespace packagefs_test

#endif
