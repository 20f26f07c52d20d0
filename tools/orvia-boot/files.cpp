// ls, cat and stat: reading files on disk images through the loader's VFS,
// with the paths the loader uses ("/<volume name>/...").
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "host/HostVolumes.h"
#include "images.h"
#include "loader/RootFileSystem.h"

namespace orvia_boot
{
namespace
{

[[noreturn]] void fail(const std::string& path, status_t status)
{
    fprintf(stderr, "orvia-boot: %s: %s\n", path.c_str(), boot::strerror(status));
    throw CLI::RuntimeError(1);
}

// Holds one reference to a node and gives it back.
struct NodeReference {
    Node* node = nullptr;
    ~NodeReference()
    {
        if (node != nullptr)
            node->Release();
    }
};

// Mounts the images; the devices and volumes stay for the process.
void mount(const ImagePathArguments& args)
{
    open_images(args.Images(), args.volume);
}

// Resolves a path from gRoot; links are followed, the last one too unless
// `followLastLink` is false.
Node* resolve(const std::string& path, bool followLastLink)
{
    size_t start = path.find_first_not_of('/');
    std::string relative = start == std::string::npos ? "" : path.substr(start);
    while (relative.size() > 1 && relative.back() == '/')
        relative.pop_back();

    std::string parentPath, name = relative;
    if (!followLastLink) {
        size_t slash = relative.rfind('/');
        if (slash != std::string::npos) {
            parentPath = relative.substr(0, slash);
            name = relative.substr(slash + 1);
        }
    }

    Node* node = nullptr;
    if (followLastLink ? relative.empty() : parentPath.empty()) {
        gRoot->Acquire();
        node = gRoot;
    } else {
        std::vector<char> buffer(followLastLink ? relative.begin() : parentPath.begin(),
                                 followLastLink ? relative.end() : parentPath.end());
        buffer.push_back('\0');
        status_t status = boot::get_node_for_path(gRoot, buffer.data(), &node);
        if (status != STATUS_OK)
            fail(path, status);
    }
    if (followLastLink || name.empty())
        return node;

    NodeReference parent{node};
    if ((node->Type() & S_IFMT) != S_IFDIR)
        fail(path, STATUS_NOT_A_DIRECTORY);
    Node* child = static_cast<Directory*>(node)->Lookup(name.c_str(), false);
    if (child == nullptr)
        fail(path, STATUS_ENTRY_NOT_FOUND);
    return child;
}

void list(const ImagePathArguments& args)
{
    mount(args);
    const std::string& path = args.Path();
    NodeReference node{resolve(path, true)};
    if ((node.node->Type() & S_IFMT) != S_IFDIR)
        fail(path, STATUS_NOT_A_DIRECTORY);
    Directory* directory = static_cast<Directory*>(node.node);
    void* cookie = nullptr;
    status_t status = directory->Open(&cookie, O_RDONLY);
    if (status != STATUS_OK)
        fail(path, status);
    char name[256];
    while ((status = directory->GetNextEntry(cookie, name, sizeof(name))) == STATUS_OK)
        printf("%s\n", name);
    directory->Close(cookie);
    if (status != STATUS_ENTRY_NOT_FOUND)
        fail(path, status);
}

void cat(const ImagePathArguments& args)
{
    mount(args);
    const std::string& path = args.Path();
    NodeReference node{resolve(path, true)};
    if ((node.node->Type() & S_IFMT) == S_IFDIR)
        fail(path, STATUS_IS_A_DIRECTORY);
    int fd = boot::open_node(node.node, O_RDONLY);
    if (fd < 0)
        fail(path, fd);
    std::vector<char> buffer(1 << 20);
    while (true) {
        ssize_t bytes = boot::read(fd, buffer.data(), buffer.size());
        if (bytes < 0) {
            status_t status = errno;
            boot::close(fd);
            fail(path, status);
        }
        if (bytes == 0)
            break;
        fwrite(buffer.data(), 1, bytes, stdout);
    }
    boot::close(fd);
}

const char* type_name(int32 type)
{
    switch (type & S_IFMT) {
    case S_IFDIR:
        return "directory";
    case S_IFREG:
        return "file";
    case S_IFLNK:
        return "symlink";
    }
    return "other";
}

// A target that fills the buffer may have been cut, so it is read again into
// a larger one, up to a bound that a damaged volume cannot push further.
void print_link_target(const std::string& path, Node* link)
{
    const size_t kLargestBuffer = 64 * 1024;
    std::vector<char> target(1024);
    while (true) {
        status_t status = link->ReadLink(target.data(), target.size());
        if (status != STATUS_OK)
            fail(path, status);
        size_t length = strlen(target.data());
        bool full = length + 1 == target.size();
        if (!full || target.size() == kLargestBuffer) {
            printf("target: %s\n", target.data());
            if (full && link->Size() != (off_t)length)
                printf("target cut after %zu bytes\n", length);
            return;
        }
        target.resize(target.size() * 2);
    }
}

void stat(const ImagePathArguments& args)
{
    mount(args);
    const std::string& path = args.Path();
    NodeReference node{resolve(path, false)};
    int32 type = node.node->Type();
    printf("node: %llu\n", (unsigned long long)node.node->Inode());
    printf("type: %s\n", type_name(type));
    printf("size: %lld\n", (long long)node.node->Size());
    if ((type & S_IFMT) == S_IFLNK)
        print_link_target(path, node.node);
}

RegisterCommand sList([](CLI::App& app) {
    add_image_path_command(app, "ls", "list a directory, one name per line", list);
});
RegisterCommand sCat([](CLI::App& app) {
    add_image_path_command(app, "cat", "write a file's bytes to standard output", cat);
});
RegisterCommand sStat([](CLI::App& app) {
    add_image_path_command(app, "stat", "show node number, type, size and link target", stat);
});

} // namespace
} // namespace orvia_boot
