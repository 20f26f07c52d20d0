// A directory tree written on the host, made into an OFS volume with
// orvia-mkofs and mounted with the loader's OFS module.
#ifndef TESTS_SUPPORT_OFS_TREE_VOLUME_H
#define TESTS_SUPPORT_OFS_TREE_VOLUME_H

#include <map>
#include <memory>
#include <string>

#include "support/ImagePartition.h"
#include "support/TestSupport.h"

namespace test
{

class OfsTreeVolume
{
public:
    // Path below the root -> contents; a path ending in "/" is a directory.
    typedef std::map<std::string, std::string> Tree;

    // Fails the current test (and leaves Root() null) when it cannot.
    OfsTreeVolume(const TempDir& dir, const Tree& tree);
    ~OfsTreeVolume();
    OfsTreeVolume(const OfsTreeVolume&) = delete;
    OfsTreeVolume& operator=(const OfsTreeVolume&) = delete;

    Directory* Root() const { return fRoot; }

private:
    std::unique_ptr<ImagePartition> fPartition;
    Directory* fRoot = nullptr;
};

} // namespace test

#endif
