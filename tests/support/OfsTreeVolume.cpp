/*
 * Writes the given tree to a host directory, has orvia-mkofs turn that into an image and mounts it
 * through the OFS module for as long as the object lives.
 */
#include "support/OfsTreeVolume.h"

#include <gtest/gtest.h>

#include <filesystem>

extern file_system_module_info gOFSFileSystemModule;

namespace test
{

OfsTreeVolume::OfsTreeVolume(const TempDir& dir, const Tree& tree)
{
    std::string root = dir / "ofs-tree";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    for (const auto& [path, data] : tree) {
        std::filesystem::path file = root + "/" + path;
        if (path.back() == '/') {
            std::filesystem::create_directories(file);
            continue;
        }
        std::filesystem::create_directories(file.parent_path());
        write_file(file, data.data(), data.size());
    }
    std::string image = dir / "ofs-tree.img";
    std::filesystem::remove(image);
    if (!run(tool_path("orvia-mkofs") + " -o " + image + " " + root))
        return;
    // The mounted root depends on this partition, so the destructor releases fRoot in its body,
    // before the member fPartition is destroyed.
    fPartition = std::make_unique<ImagePartition>(image);
    EXPECT_EQ(gOFSFileSystemModule.get_file_system(fPartition->Get(), &fRoot), STATUS_OK);
}

OfsTreeVolume::~OfsTreeVolume()
{
    if (fRoot != nullptr)
        fRoot->Release();
}

} // namespace test
