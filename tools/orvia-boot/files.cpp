// ls, cat and stat: reading files on disk images through the loader's VFS,
// with the paths the loader uses ("/<volume name>/...", or with --boot paths
// on the boot volume as the loader opens its own files).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "host/HostVolumes.h"
#include "images.h"
#include "loader/PathBlocklist.h"
#include "loader/RootFileSystem.h"
#include "loader/file_systems/packagefs/packagefs.h"
#include "loader/open_maybe_packaged.h"

namespace orvia_boot
{
namespace
{

// Holds one reference to a node and gives it back.
struct NodeReference {
    // The destructor releases whatever is stored here, and copying the struct would release the
    // same node twice. Callers therefore build it in place around a reference they own.
    Node* node = nullptr;
    ~NodeReference()
    {
        if (node != nullptr)
            node->Release();
    }
};

// "NAME~2/...": the second volume of that name (host::NamedVolume), which
// the root's own lookup by name does not reach; the path is made relative
// to it. Any other path starts from the root.
Directory* root_or_numbered_volume(std::string& path)
{
    size_t slash = path.find('/');
    std::string first = path.substr(0, slash);
    for (const host::NamedVolume& volume : host::HostVolumes::NamedVolumes()) {
        if (volume.name == first && volume.name != volume.ownName) {
            path = slash == std::string::npos ? "" : path.substr(slash + 1);
            return volume.root;
        }
    }
    return gRoot;
}

// A path on the boot volume in the one form the loader's own paths have, so
// that one path names one thing: no empty or "." components ("/system",
// "./system" and "system//x" are "system" and "system/x"), and "system"
// alone is the system directory as "system/" is.
std::string boot_path_components(const std::string& path)
{
    std::string result;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = std::min(path.find('/', start), path.size());
        std::string component = path.substr(start, end - start);
        if (!component.empty() && component != ".")
            result += (result.empty() ? "" : "/") + component;
        start = end + 1;
    }
    return result == "system" ? "system/" : result;
}

// Hides paths of the system package as the boot menu's blocklist does. A
// path is taken as PATH names it, "system/...", or relative to the system
// package; one that names nothing there is warned about.
void block_paths(BootVolume& volume, const std::vector<std::string>& paths)
{
    if (!volume.IsPackaged()) {
        fprintf(stderr, "orvia-boot: warning: the boot volume is not packaged: --block hides "
                        "nothing\n");
        return;
    }
    PathBlocklist blocklist;
    for (const std::string& given : paths) {
        std::string path = boot_path_components(given);
        if (path.rfind("system/", 0) == 0)
            path.erase(0, 7);
        if (path.empty()) {
            fprintf(stderr,
                    "orvia-boot: warning: --block %s: names no path inside the system "
                    "package: nothing hidden\n",
                    given.c_str());
            continue;
        }
        Node* node = nullptr;
        std::vector<char> walked(path.begin(), path.end());
        walked.push_back('\0');
        if (boot::get_node_for_path(volume.SystemDirectory(), walked.data(), &node) == STATUS_OK)
            node->Release();
        else
            fprintf(stderr, "orvia-boot: warning: --block %s: no such path in the system package\n",
                    path.c_str());
        if (!blocklist.Add(path.c_str()))
            fail(path, boot::strerror(STATUS_NO_MEMORY));
    }
    packagefs_apply_path_blocklist(volume.SystemDirectory(), blocklist);
}

// Mounts the images (the devices and volumes stay for the process) and
// gives the directory the path starts from, with the path made relative
// to it.
Directory* start_directory(const ImagePathArguments& args, std::string& path)
{
    host::HostVolumes& volumes = open_images(args.Images(), args.volume);
    path = args.Path();
    if (!args.bootPath) {
        volumes.Register();
        size_t start = path.find_first_not_of('/');
        path = start == std::string::npos ? "" : path.substr(start);
        return root_or_numbered_volume(path);
    }

    BootVolume& volume = volumes.GetBootVolume();
    if (!volume.IsValid())
        fail(path, "no boot volume found");
    if (!args.state.empty())
        use_state(volumes, args.state);
    if (!args.blocked.empty())
        block_paths(volume, args.blocked);
    volumes.Register();
    path = boot_path_components(path);
    const char* relative = path.c_str();
    Directory* directory = directory_for_boot_path(volume, relative);
    path = relative;
    return directory;
}

// Resolves the path from the start directory; links are followed, the last
// one too unless `followLastLink` is false.
Node* resolve(const ImagePathArguments& args, bool followLastLink)
{
    std::string relative;
    Directory* base = start_directory(args, relative);
    const std::string& path = args.Path();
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
        base->Acquire();
        node = base;
    } else {
        std::vector<char> buffer(followLastLink ? relative.begin() : parentPath.begin(),
                                 followLastLink ? relative.end() : parentPath.end());
        buffer.push_back('\0');
        status_t status = boot::get_node_for_path(base, buffer.data(), &node);
        if (status != STATUS_OK)
            fail(path, boot::strerror(status));
    }
    if (followLastLink || name.empty())
        return node;

    NodeReference parent{node};
    if ((node->Type() & S_IFMT) != S_IFDIR)
        fail(path, boot::strerror(STATUS_NOT_A_DIRECTORY));
    Node* child = static_cast<Directory*>(node)->Lookup(name.c_str(), false);
    if (child == nullptr)
        fail(path, boot::strerror(STATUS_ENTRY_NOT_FOUND));
    return child;
}

void list(const ImagePathArguments& args)
{
    const std::string& path = args.Path();
    NodeReference node{resolve(args, true)};
    if ((node.node->Type() & S_IFMT) != S_IFDIR)
        fail(path, boot::strerror(STATUS_NOT_A_DIRECTORY));
    Directory* directory = static_cast<Directory*>(node.node);
    if (directory == gRoot) {
        for (const host::NamedVolume& volume : host::HostVolumes::NamedVolumes())
            printf("%s\n", volume.name.c_str());
        return;
    }
    void* cookie = nullptr;
    status_t status = directory->Open(&cookie, O_RDONLY);
    if (status != STATUS_OK)
        fail(path, boot::strerror(status));
    char name[256];
    while ((status = directory->GetNextEntry(cookie, name, sizeof(name))) == STATUS_OK)
        printf("%s\n", name);
    directory->Close(cookie);
    if (status != STATUS_ENTRY_NOT_FOUND)
        fail(path, boot::strerror(status));
}

void cat(const ImagePathArguments& args)
{
    const std::string& path = args.Path();
    NodeReference node{resolve(args, true)};
    if ((node.node->Type() & S_IFMT) == S_IFDIR)
        fail(path, boot::strerror(STATUS_IS_A_DIRECTORY));
    int fd = boot::open_node(node.node, O_RDONLY);
    if (fd < 0)
        fail(path, boot::strerror(fd));
    std::vector<char> buffer(1 << 20);
    while (true) {
        ssize_t bytes = boot::read(fd, buffer.data(), buffer.size());
        if (bytes < 0) {
            status_t status = errno;
            boot::close(fd);
            fail(path, boot::strerror(status));
        }
        if (bytes == 0)
            break;
        fwrite(buffer.data(), 1, bytes, stdout);
    }
    boot::close(fd);
}

const char* type_name(int32 type)
{
    // The mask removes the permission bits, which would otherwise keep a type from matching.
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
            fail(path, boot::strerror(status));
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
    const std::string& path = args.Path();
    // Resolved without following the last link, so that a symlink is described itself and its
    // target can be printed.
    NodeReference node{resolve(args, false)};
    int32 type = node.node->Type();
    printf("node: %llu\n", (unsigned long long)node.node->Inode());
    printf("type: %s\n", type_name(type));
    printf("size: %lld\n", (long long)node.node->Size());
    if ((type & S_IFMT) == S_IFLNK)
        print_link_target(path, node.node);
}

// Constructing these objects puts the commands on the registrar list before main() walks it. The
// two flags turn on --debug and the --boot options.
RegisterCommand sList([](CLI::App& app) {
    add_image_path_command(app, "ls", "list a directory, one name per line", list, true, true);
});
RegisterCommand sCat([](CLI::App& app) {
    add_image_path_command(app, "cat", "write a file's bytes to standard output", cat, true, true);
});
RegisterCommand sStat([](CLI::App& app) {
    add_image_path_command(app, "stat", "show node number, type, size and link target", stat, true,
                           true);
});

} // namespace
} // namespace orvia_boot
