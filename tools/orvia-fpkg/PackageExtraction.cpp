#include "PackageExtraction.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "host/PendingFile.h"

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

// What is at `name` in `parent`: its type, or 0 when there is nothing.
mode_t type_at(int parent, const std::string& name)
{
    struct stat st;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return st.st_mode & S_IFMT;
}

// What is in the entry's place before anything is written: nothing, or
// something the entry may go into or replace. A directory is entered where
// the package has one; a file or link is replaced only with `force`.
void check_place(int root, const std::string& target, const ContentEntry& entry, bool force)
{
    std::string path = target + "/" + entry.path;
    Descriptor directory(::dup(root));
    size_t start = 0;
    while (true) {
        size_t slash = entry.path.find('/', start);
        std::string name =
            entry.path.substr(start, slash == std::string::npos ? slash : slash - start);
        mode_t type = type_at(directory.Get(), name);
        if (type == 0)
            return;
        if (slash == std::string::npos) {
            if (type == S_IFDIR && S_ISDIR(entry.mode))
                return;
            if (type == S_IFDIR)
                throw std::runtime_error("orvia-fpkg: \"" + path +
                                         "\" is a directory, which extract does not replace");
            if (!force)
                throw std::runtime_error("orvia-fpkg: \"" + path +
                                         "\" exists (give --force to replace it)");
            return;
        }
        Descriptor next(::openat(directory.Get(), name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.Get() < 0)
            throw failure("write", path);
        directory = std::move(next);
        start = slash + 1;
    }
}

// Everything this extraction created, so that a failure takes it away again
// and leaves the target as it was (but for what --force already replaced).
class Undo
{
public:
    explicit Undo(int root) : fRoot(root) {}
    ~Undo()
    {
        if (fDone)
            return;
        for (auto it = fCreated.rbegin(); it != fCreated.rend(); ++it)
            ::unlinkat(fRoot, it->first.c_str(), it->second ? AT_REMOVEDIR : 0);
    }
    void Created(const std::string& path, bool directory)
    {
        fCreated.emplace_back(path, directory);
    }
    void Done() { fDone = true; }

private:
    int fRoot;
    std::vector<std::pair<std::string, bool>> fCreated;
    bool fDone = false;
};

// A name in the directory that nothing else uses, for a file that is
// renamed into its place once it is complete.
std::string scratch_name(const std::string& name)
{
    static unsigned counter = 0;
    return "." + name + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// The file (or link) is made under a scratch name and renamed into its
// place: the place holds either what was there or the whole entry.
void write_entry(PackageContents& contents, const ContentEntry& entry, const Place& place,
                 const std::string& path)
{
    std::string scratch = scratch_name(place.name);
    int parent = place.parent.Get();
    if (S_ISLNK(entry.mode)) {
        if (::symlinkat(entry.linkTarget.c_str(), parent, scratch.c_str()) != 0)
            throw failure("create link", path);
    } else {
        std::vector<uint8_t> data;
        if (!contents.ReadData(entry, data))
            throw std::runtime_error(contents.Error());
        Descriptor file(::openat(parent, scratch.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.Get() < 0)
            throw failure("write", path);
        try {
            if (!host::write_all(file.Get(), data.data(), data.size()))
                throw failure("write", path);
            set_times(file.Get(), entry, path);
        } catch (...) {
            ::unlinkat(parent, scratch.c_str(), 0);
            throw;
        }
    }
    if (::renameat(parent, scratch.c_str(), parent, place.name.c_str()) != 0) {
        int error = errno;
        ::unlinkat(parent, scratch.c_str(), 0);
        errno = error;
        throw failure("write", path);
    }
}

// SIGINT, SIGTERM and SIGHUP wait while an extraction runs: one that came
// is seen between entries, what was made is taken back, and the signal then
// ends the program as it would have.
class DeferredInterrupts
{
public:
    DeferredInterrupts()
    {
        sigemptyset(&fSignals);
        for (int signal : kSignals)
            sigaddset(&fSignals, signal);
        sigprocmask(SIG_BLOCK, &fSignals, &fPrevious);
    }
    ~DeferredInterrupts()
    {
        if (fSeen != 0) {
            ::signal(fSeen, SIG_DFL);
            sigdelset(&fPrevious, fSeen);
        }
        sigprocmask(SIG_SETMASK, &fPrevious, nullptr);
    }

    // Throws when one of the signals is waiting.
    void Check()
    {
        sigset_t pending;
        sigpending(&pending);
        for (int signal : kSignals) {
            if (sigismember(&pending, signal)) {
                fSeen = signal;
                throw std::runtime_error(std::string("orvia-fpkg: interrupted by ") +
                                         strsignal(signal));
            }
        }
    }

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    sigset_t fSignals, fPrevious;
    int fSeen = 0;
};

void extract_into(PackageContents& contents, int root, const std::string& directory, bool force,
                  DeferredInterrupts& interrupts)
{
    for (const ContentEntry& entry : contents.Entries())
        check_place(root, directory, entry, force);

    Undo undo(root);
    std::set<std::string> written;
    // Directory times and permissions are set last, deepest first, so that
    // writing their contents does not undo them.
    std::vector<const ContentEntry*> directories;
    for (const ContentEntry& entry : contents.Entries()) {
        interrupts.Check();
        std::string path = directory + "/" + entry.path;
        Place place = place_of(root, directory, entry.path);
        int parent = place.parent.Get();
        mode_t before = type_at(parent, place.name);
        // A place this extraction filled already is not filled again: the
        // package names it twice.
        if (!written.insert(entry.path).second && !(S_ISDIR(entry.mode) && before == S_IFDIR))
            throw std::runtime_error("orvia-fpkg: the package holds \"" + entry.path +
                                     "\" more than once");
        if (S_ISDIR(entry.mode)) {
            if (before != S_IFDIR) {
                if (::mkdirat(parent, place.name.c_str(), 0700) != 0)
                    throw failure("create directory", path);
                undo.Created(entry.path, true);
            }
            directories.push_back(&entry);
        } else {
            write_entry(contents, entry, place, path);
            if (before == 0)
                undo.Created(entry.path, false);
        }
    }
    for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
        std::string path = directory + "/" + (*it)->path;
        Place place = place_of(root, directory, (*it)->path);
        Descriptor opened(::openat(place.parent.Get(), place.name.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (opened.Get() < 0)
            throw failure("open", path);
        set_times(opened.Get(), **it, path);
    }
    undo.Done();
}

} // namespace

void extract_package(PackageContents& contents, const std::string& directory, bool force)
{
    host::fail_writes_beyond_size_limit();
    DeferredInterrupts interrupts;
    bool createdRoot = ::mkdir(directory.c_str(), 0755) == 0;
    if (!createdRoot && errno != EEXIST)
        throw failure("create", directory);
    Descriptor root(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.Get() < 0)
        throw failure("open", directory);
    try {
        extract_into(contents, root.Get(), directory, force, interrupts);
    } catch (...) {
        if (createdRoot)
            ::rmdir(directory.c_str());
        throw;
    }
}

} // namespace fpkg
