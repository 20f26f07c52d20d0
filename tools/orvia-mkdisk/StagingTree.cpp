#include "StagingTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "Error.h"
#include "NewFile.h"
#include "host/StoredFileTypes.h"

namespace mkdisk
{

namespace
{

// Sources named by the caller are followed through links; entries found inside a tree are not, so
// that links stay links.
struct stat stat_of(const std::string& path, bool followLinks)
{
    struct stat st;
    if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0)
        throw_system_error(path);
    return st;
}

// Works on a symbolic link itself, not on what it points to.
void set_times(const std::string& path, const struct stat& st)
{
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw_system_error(path);
}

// The file's bytes into a new file, extent by extent where the kernel can.
void copy_file(const std::string& source, const std::string& target, const struct stat& st)
{
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw_system_error(source);
    std::unique_ptr<int, void (*)(int*)> closeIn(&in, [](int* fd) { close(*fd); });
    int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0)
        throw_system_error(target);
    std::unique_ptr<int, void (*)(int*)> closeOut(&out, [](int* fd) { close(*fd); });
    // copy_file_range stays inside one file system type (extents may be
    // shared there); sendfile copies across.
    bool sameFileSystem = true;
    // Either call may copy less than asked. The null offsets make both use and advance the
    // descriptors' own positions, so after a switch to sendfile the copy goes on where it stopped.
    for (off_t left = st.st_size; left > 0;) {
        ssize_t copied = sameFileSystem ? copy_file_range(in, nullptr, out, nullptr, left, 0)
                                        : sendfile(out, in, nullptr, left);
        if (copied < 0 && sameFileSystem &&
            (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)) {
            sameFileSystem = false;
            continue;
        }
        // Zero bytes with some still left means that the source ended before the size taken from
        // `st`.
        if (copied <= 0)
            throw_system_error(copied == 0 ? source + " (shorter than it was)" : source);
        left -= copied;
    }
    // The umask may have cleared bits of the mode given to open. The times come last because
    // writing the data changes them.
    if (fchmod(out, st.st_mode & 07777) != 0)
        throw_system_error(target);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(out, times) != 0)
        throw_system_error(target);
}

} // namespace

StagingTree::StagingTree(const std::string& root) : fRoot(root)
{
    if (mkdir(root.c_str(), 0755) != 0)
        throw_system_error(root);
}

void StagingTree::AddTree(const std::string& source, const std::string& path,
                          const std::set<std::string>& skip)
{
    struct stat st = stat_of(source, true);
    if (!S_ISDIR(st.st_mode))
        throw Error(source + " is not a directory");
    std::string target = path.empty() ? fRoot : MakeDirectory(path);
    std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(source.c_str()), closedir);
    if (!directory)
        throw_system_error(source);
    // readdir returns null both at the end and on an error; only errno tells them apart. The names
    // are collected first because adding entries would disturb errno.
    errno = 0;
    std::vector<std::string> names;
    while (dirent* entry = readdir(directory.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != ".." && skip.count(name) == 0)
            names.push_back(name);
    }
    if (errno != 0)
        throw_system_error(source);
    for (const std::string& name : names)
        _AddEntry(source + "/" + name, target + "/" + name);
    // Mode and times wait until the entries are in: a source directory without write permission
    // would otherwise refuse them, and each new entry would change the modification time.
    if (chmod(target.c_str(), st.st_mode & 07777) != 0)
        throw_system_error(target);
    set_times(target, st);
}

void StagingTree::AddFile(const std::string& source, const std::string& path)
{
    struct stat st = stat_of(source, true);
    if (!S_ISREG(st.st_mode))
        throw Error(source + " is not a regular file");
    std::string target = NewFile(path);
    if (link(source.c_str(), target.c_str()) != 0)
        copy_file(source, target, st);
}

void StagingTree::WriteFile(const std::string& path, const std::string& contents)
{
    write_new_file(NewFile(path), contents);
}

// For "a/b/c" it makes "a" and "a/b", then removes whatever is at "a/b/c" without creating
// anything there.
std::string StagingTree::NewFile(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        MakeDirectory(path.substr(0, slash));
    std::string target = fRoot + "/" + path;
    _Replace(target);
    return target;
}

std::string StagingTree::MakeDirectory(const std::string& path)
{
    std::string target = fRoot;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        target += "/" + path.substr(start, end - start);
        struct stat st;
        // A link to a directory counts as being in the way too. If it stayed, mkdir would report
        // EEXIST and later entries would land behind the link, outside this tree.
        if (lstat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            _Replace(target);
        if (mkdir(target.c_str(), 0755) != 0 && errno != EEXIST)
            throw_system_error(target);
        start = end + 1;
    }
    return target;
}

void StagingTree::_AddEntry(const std::string& source, const std::string& target)
{
    struct stat st = stat_of(source, false);
    if (S_ISDIR(st.st_mode)) {
        AddTree(source, target.substr(fRoot.size() + 1));
        return;
    }
    host::check_stored_file_type(source, st.st_mode);
    _Replace(target);
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> buffer(st.st_size + 1);
        ssize_t length = readlink(source.c_str(), buffer.data(), buffer.size());
        if (length < 0 || length >= (ssize_t)buffer.size())
            throw_system_error(source);
        if (symlink(std::string(buffer.data(), length).c_str(), target.c_str()) != 0)
            throw_system_error(target);
        set_times(target, st);
    } else {
        if (link(source.c_str(), target.c_str()) != 0)
            copy_file(source, target, st);
    }
}

// lstat also finds a dangling link. Removing a link or a hard link leaves the user's file alone,
// as only the name in this tree goes.
void StagingTree::_Replace(const std::string& target)
{
    struct stat st;
    if (lstat(target.c_str(), &st) != 0)
        return;
    std::error_code error;
    std::filesystem::remove_all(target, error);
    if (error)
        throw Error(target + ": " + error.message());
}

} // namespace mkdisk
