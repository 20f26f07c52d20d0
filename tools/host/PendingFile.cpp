#include "host/PendingFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace host
{

namespace
{

// The files a signal must remove, kept where a handler can read them
// without allocating.
const int kSlots = 4;
char sPaths[kSlots][PATH_MAX];
volatile sig_atomic_t sUsed[kSlots];

void remove_pending(int signal)
{
    for (int slot = 0; slot < kSlots; slot++) {
        if (sUsed[slot])
            unlink(sPaths[slot]);
    }
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void watch_signals()
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {
        };
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction action {
            };
            action.sa_handler = remove_pending;
            sigemptyset(&action.sa_mask);
            sigaction(signal, &action, nullptr);
        }
    }
    fail_writes_beyond_size_limit();
}

int take_slot(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int slot = 0; slot < kSlots; slot++) {
        if (!sUsed[slot]) {
            memcpy(sPaths[slot], path.c_str(), path.size() + 1);
            sUsed[slot] = 1;
            return slot;
        }
    }
    return -1;
}

// The mode open() would give a new file.
mode_t new_file_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

void fail_writes_beyond_size_limit()
{
    ::signal(SIGXFSZ, SIG_IGN);
}

PendingFile::PendingFile(const std::string& destination, const std::string& path)
    : fDestination(destination), fPath(path)
{
    watch_signals();
    if (fPath.empty()) {
        size_t slash = destination.rfind('/');
        fPath = destination.substr(0, slash + 1) + "." + destination.substr(slash + 1) +
                ".partial-XXXXXX";
        fFD = mkostemp(fPath.data(), O_CLOEXEC);
        if (fFD >= 0 && fchmod(fFD, new_file_mode()) != 0) {
            int error = errno;
            close(fFD);
            unlink(fPath.c_str());
            errno = error;
            fFD = -1;
        }
    } else {
        fFD = open(fPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fFD < 0)
        throw std::runtime_error("cannot write beside " + destination + ": " + strerror(errno));
    fSlot = take_slot(fPath);
}

PendingFile::~PendingFile()
{
    if (fFD >= 0)
        close(fFD);
    if (!fPath.empty())
        unlink(fPath.c_str());
    if (fSlot >= 0)
        sUsed[fSlot] = 0;
}

bool write_all(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        bytes += written;
        size -= (size_t)written;
    }
    return true;
}

void PendingFile::Write(const void* data, size_t size)
{
    if (!write_all(fFD, data, size))
        Fail();
}

void PendingFile::Commit()
{
    int fd = fFD;
    fFD = -1;
    if (close(fd) != 0 || rename(fPath.c_str(), fDestination.c_str()) != 0)
        Fail();
    fPath.clear();
}

void PendingFile::Fail() const
{
    throw std::runtime_error(fDestination + ": " + strerror(errno));
}

} // namespace host
