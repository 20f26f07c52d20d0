/*
 * Builds source trees on the host, runs orvia-mkofs over them to get an image as bytes, and mounts
 * those bytes from memory. A mount works on its own copy, so a patch must be made to the vector
 * before Mounted is constructed. Find hands out nodes that the caller releases while the mount
 * still exists. inode_offset and direct_position lead back from a node to the bytes behind it, so
 * that tests can inspect or damage them.
 */
#include "OfsTestSupport.h"

#include <filesystem>
#include <fstream>

namespace ofs_test
{

std::string pattern(size_t size, uint32_t seed)
{
    std::string data(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the byte is taken from
        // bits 16 to 23.
        data[i] = (char)(state >> 16);
    }
    return data;
}

void make_file(const std::string& root, const std::string& path, const std::string& data)
{
    std::filesystem::path full = std::filesystem::path(root) / path;
    std::filesystem::create_directories(full.parent_path());
    // The temporary stream closes at the end of the statement, so the data is written out before
    // the tool reads the tree.
    std::ofstream(full, std::ios::binary).write(data.data(), data.size());
}

void make_link(const std::string& root, const std::string& path, const std::string& target)
{
    std::filesystem::path full = std::filesystem::path(root) / path;
    std::filesystem::create_directories(full.parent_path());
    std::filesystem::create_symlink(target, full);
}

std::vector<uint8_t> make_image(const test::TempDir& temp, const std::string& source,
                                const std::string& options)
{
    std::string image = temp / "image.ofs";
    // An earlier image in the same directory is dropped first, so the bytes returned come from
    // this run. A failed run gives an empty vector.
    std::filesystem::remove(image);
    if (!test::run(test::tool_path("orvia-mkofs") + " -o " + image + " " + options + " " + source))
        return {};
    return test::read_file(image);
}

Mounted::Mounted(const std::vector<uint8_t>& image) : fImage(image)
{
    // The disk is given a pointer into fImage, which therefore must not be resized while mounted.
    fDisk = new MemoryDisk(fImage.data(), fImage.size(), "image");
    fVolume = new OFS::Volume(fDisk);
}

Mounted::~Mounted()
{
    // The volume goes before the disk it was built on.
    delete fVolume;
    fDisk->Release();
}

Node* Mounted::Find(const std::string& path, status_t* _status)
{
    // The path walk gets a writable, null-terminated copy of the path.
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    Node* node = nullptr;
    status_t status =
        Root() != nullptr ? boot::get_node_for_path(Root(), buffer.data(), &node) : STATUS_NO_INIT;
    if (_status != nullptr)
        *_status = status;
    return status == STATUS_OK ? node : nullptr;
}

std::vector<std::string> list(Directory* directory, status_t* endStatus)
{
    std::vector<std::string> names;
    void* cookie = nullptr;
    EXPECT_EQ(directory->Open(&cookie, O_RDONLY), STATUS_OK);
    char name[256];
    status_t status;
    while ((status = directory->GetNextEntry(cookie, name, sizeof(name))) == STATUS_OK) {
        names.push_back(name);
        // Ends the loop when a damaged directory keeps repeating entries; endStatus is then
        // STATUS_OK.
        if (names.size() > 100000)
            break;
    }
    directory->Close(cookie);
    if (endStatus != nullptr)
        *endStatus = status;
    return names;
}

std::string read_all(Node* node)
{
    std::string data(node->Size(), '\0');
    ssize_t bytes = node->ReadAt(nullptr, 0, data.data(), data.size());
    EXPECT_EQ(bytes, (ssize_t)data.size());
    return data;
}

size_t inode_offset(Mounted& mounted, Node* node)
{
    // The inode number is a block number: block 40 with shift 10 is byte 40960.
    return (size_t)node->Inode() << mounted.Volume().BlockShift();
}

size_t direct_position(const std::vector<uint8_t>& image, size_t inode, uint32_t blockSize,
                       uint32_t agShift, off_t position)
{
    off_t running = 0;
    for (int i = 0; i < 12; i++) {
        size_t run = inode + 72 + 8 * i;
        int32_t group = get<int32_t>(image, run);
        uint16_t start = get<uint16_t>(image, run + 4);
        uint16_t length = get<uint16_t>(image, run + 6);
        off_t end = running + (off_t)length * blockSize;
        if (position < end) {
            uint64_t block = ((uint64_t)group << agShift) | start;
            return block * blockSize + (position - running);
        }
        running = end;
    }
    ADD_FAILURE() << "position " << position << " is not in the direct range";
    return 0;
}

} // namespace ofs_test
