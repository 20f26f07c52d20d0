/*
 * Recreates the entries of a loaded package on disk, working relative to open directory
 * descriptors instead of full paths. extract_package() takes the entries in list order, asks
 * place_of() for the parent directory of each and creates a directory, link or file there; a
 * second pass then finishes the directories. A directory must come before its contents in the
 * list, because place_of() opens parents but creates none. The first error throws and leaves what
 * was already written in place.
 */
#include "PackageExtraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace fpkg
{

namespace
{

// A descriptor closed with the object.
class Descriptor
{
public:
    explicit Descriptor(int fd) : fFD(fd) {}
    ~Descriptor()
    {
        if (fFD >= 0)
            ::close(fFD);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // The source is left with -1, which the destructor skips, so the descriptor is closed once.
    Descriptor(Descriptor&& other) noexcept : fFD(other.fFD) { other.fFD = -1; }
    // Swapping hands the old descriptor to the other object, which closes it when it is destroyed.
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(fFD, other.fFD);
        return *this;
    }

    int Get() const { return fFD; }

private:
    int fFD;
};

// Reads errno, so call it before anything else can change that.
std::runtime_error failure(const std::string& what, const std::string& path)
{
    return std::runtime_error("orvia-fpkg: cannot " + what + " \"" + path +
                              "\": " + std::strerror(errno));
}

// Keeps the parent directory open, so that the name can be used relative to it with the *at calls.
struct Place {
    Descriptor parent;
    std::string name;
};

// The directory that holds `path` (relative to `root`), opened through real
// directories only, and the last component.
Place place_of(int root, const std::string& target, const std::string& path)
{
    // A duplicate, because the walk closes each directory it leaves and the caller still needs
    // root.
    Descriptor directory(::dup(root));
    if (directory.Get() < 0)
        throw failure("open", target);
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        std::string name = path.substr(start, slash == std::string::npos ? slash : slash - start);
        // An empty name comes from an empty path or from a leading, doubled or trailing slash:
        // "/etc" and "a//b" are both refused.
        if (name.empty() || name == "." || name == "..") {
            // No system call failed here, so errno is set by hand for failure() to report.
            errno = EINVAL;
            throw failure("write", target + "/" + path);
        }
        if (slash == std::string::npos)
            return Place{std::move(directory), name};
        // For "a/b/c" this opens "a", then "b" inside it, and the function returns "b" with the
        // name "c". O_NOFOLLOW makes a component that is a symbolic link fail.
        Descriptor next(::openat(directory.Get(), name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.Get() < 0)
            throw failure("write", target + "/" + path);
        directory = std::move(next);
        start = slash + 1;
    }
}

void set_times(int fd, const ContentEntry& entry, const std::string& path)
{
    // The first element is the access time and the second the modification time; both get the
    // entry's time.
    struct timespec times[2] = {{entry.mtime, entry.mtimeNanos}, {entry.mtime, entry.mtimeNanos}};
    if (::fchmod(fd, entry.mode & 07777) != 0 || ::futimens(fd, times) != 0)
        throw failure("set the permissions and time of", path);
}

void write_file(PackageContents& contents, const ContentEntry& entry, const Place& place,
                const std::string& path)
{
    // The contents are read before the file is opened, so a read error does not truncate a file
    // that already exists.
    std::vector<uint8_t> data;
    if (!contents.ReadData(entry, data))
        throw std::runtime_error(contents.Error());
    Descriptor file(::openat(place.parent.Get(), place.name.c_str(),
                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.Get() < 0)
        throw failure("write", path);
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped and
    // retries after a signal.
    for (size_t done = 0; done < data.size();) {
        ssize_t written = ::write(file.Get(), data.data() + done, data.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw failure("write", path);
        done += (size_t)written;
    }
    // Comes after the writing, which would otherwise move the modification time on.
    set_times(file.Get(), entry, path);
}

} // namespace

void extract_package(PackageContents& contents, const std::string& directory)
{
    if (::mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST)
        throw failure("create", directory);
    Descriptor root(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.Get() < 0)
        throw failure("open", directory);

    // Directory times and permissions are set last, deepest first, so that
    // writing their contents does not undo them.
    std::vector<const ContentEntry*> directories;
    for (const ContentEntry& entry : contents.Entries()) {
        std::string path = directory + "/" + entry.path;
        Place place = place_of(root.Get(), directory, entry.path);
        int parent = place.parent.Get();
        const char* name = place.name.c_str();
        if (S_ISDIR(entry.mode)) {
            struct stat st;
            // An existing directory is accepted, but a link to one is not, since the check does
            // not follow links. Mode 0700 lets the contents be written even if the final mode is
            // read-only.
            if (::mkdirat(parent, name, 0700) != 0 &&
                (errno != EEXIST || ::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                 !S_ISDIR(st.st_mode)))
                throw failure("create directory", path);
            directories.push_back(&entry);
        } else if (S_ISLNK(entry.mode)) {
            if (::symlinkat(entry.linkTarget.c_str(), parent, name) != 0)
                throw failure("create link", path);
        } else {
            write_file(contents, entry, place, path);
        }
    }
    // Reverse list order reaches children before their parents. A parent without search permission
    // would otherwise keep place_of() from reaching the directories below it.
    for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
        std::string path = directory + "/" + (*it)->path;
        Place place = place_of(root.Get(), directory, (*it)->path);
        Descriptor opened(::openat(place.parent.Get(), place.name.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (opened.Get() < 0)
            throw failure("open", path);
        set_times(opened.Get(), **it, path);
    }
}

} // namespace fpkg
