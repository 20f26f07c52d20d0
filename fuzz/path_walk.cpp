// The path walker over a small in-memory tree with links, both taken from
// the input: the first line describes links, the rest is the path.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "../tests/unit/vfs/MemoryTree.h"
#include "loader/RootFileSystem.h"

using test::MemoryDirectory;
using test::MemoryFile;
using test::MemoryLink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (gRoot == nullptr)
        vfs_init(nullptr);

    std::string input((const char*)data, size);
    size_t newline = input.find('\n');
    std::string links = input.substr(0, newline);
    std::string path = newline == std::string::npos ? "" : input.substr(newline + 1);
    path = path.substr(0, path.find('\0'));

    // root/{d/{f, l0..}, f, l0..}: link i points to the i-th ';'-separated
    // target of the first line, so loops and chains come from the input.
    MemoryDirectory* root = new MemoryDirectory(1, true);
    MemoryDirectory* directory = root->Add("d", new MemoryDirectory(2, true));
    root->Add("f", new MemoryFile("file"));
    directory->Add("f", new MemoryFile("inner"));
    size_t start = 0;
    for (int i = 0; start <= links.size() && i < 8; i++) {
        size_t end = links.find(';', start);
        std::string target = links.substr(start, end - start);
        (i % 2 == 0 ? root : directory)->Add("l" + std::to_string(i), new MemoryLink(target));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }

    int fd = boot::open_from(root, path.c_str(), O_RDONLY | (path.size() % 3 == 0 ? O_CREAT : 0));
    if (fd >= 0) {
        char buffer[16];
        boot::read(fd, buffer, sizeof(buffer));
        boot::close(fd);
    }
    for (int i = 0; i < MAX_VFS_DESCRIPTORS; i++) {
        if (boot::get_node_from(i) != nullptr)
            __builtin_trap();
    }
    root->Release();
    return 0;
}
