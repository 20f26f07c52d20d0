#include "loader/PackageVolumeInfo.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <new>

#include "loader/debug.h"

static const char* const kActivatedPackagesFile = "activated-packages";
static const size_t kPackageNameBufferSize = 256;
static const size_t kPathBufferSize = 1024;
static const size_t kActivatedPackagesBufferSize = 770;

// "orvia.fpkg" or "orvia-<anything>.fpkg".
static bool is_system_package_name(const char* name)
{
    size_t length = strlen(name);
    // The length test comes first so that name + length - 5 stays inside the string; it also
    // refuses a bare ".fpkg".
    if (length <= 5 || strcmp(name + length - 5, ".fpkg") != 0)
        return false;
    return strcmp(name, "orvia.fpkg") == 0 || strncmp(name, "orvia-", 6) == 0;
}

// Newest first; a merge sort keeps the cost bounded however many states a
// volume holds.
static void sort_states(PackageVolumeStateList& states)
{
    if (states.First() == states.Last())
        return;
    PackageVolumeStateList halves[2];
    // Dealing the states out in turn empties the list and gives halves that differ by at most one:
    // five states become three and two.
    for (int half = 0; PackageVolumeState* state = states.RemoveHead(); half ^= 1)
        halves[half].Add(state);
    sort_states(halves[0]);
    sort_states(halves[1]);
    while (!halves[0].IsEmpty() && !halves[1].IsEmpty()) {
        // Taking the second half's head only when it is strictly newer keeps
        // equal names in their order.
        int from = PackageVolumeState::IsNewer(halves[1].First(), halves[0].First()) ? 1 : 0;
        states.Add(halves[from].RemoveHead());
    }
    // One half is empty by now; what the other still holds is sorted and goes to the end.
    for (PackageVolumeStateList& half : halves) {
        while (PackageVolumeState* state = half.RemoveHead())
            states.Add(state);
    }
}

// Whether the last entry of the path is a symbolic link; the path up to it
// is walked as usual.
static bool ends_in_link(Directory* baseDirectory, const char* path)
{
    const char* slash = strrchr(path, '/');
    Directory* parent = baseDirectory;
    boot::DIR* parentStream = nullptr;
    if (slash != nullptr) {
        char parentPath[kPathBufferSize];
        size_t length = (size_t)(slash - path);
        if (length >= sizeof(parentPath))
            return false;
        memcpy(parentPath, path, length);
        parentPath[length] = '\0';
        parentStream = boot::open_directory(baseDirectory, parentPath);
        if (parentStream == nullptr)
            return false;
        parent = boot::directory_from(parentStream);
    }
    Node* node = parent->Lookup(slash != nullptr ? slash + 1 : path, false);
    bool isLink = node != nullptr && S_ISLNK(node->Type());
    if (node != nullptr)
        node->Release();
    if (parentStream != nullptr)
        boot::closedir(parentStream);
    return isLink;
}

PackageVolumeInfo::PackageVolumeInfo() : fPackagesDirectory(nullptr), fOldStatesLoaded(false) {}

PackageVolumeInfo::~PackageVolumeInfo()
{
    // The list owns its states.
    while (PackageVolumeState* state = fStates.RemoveHead())
        delete state;
    if (fPackagesDirectory != nullptr)
        boot::closedir(fPackagesDirectory);
}

status_t PackageVolumeInfo::SetTo(Directory* baseDirectory, const char* packagesPath)
{
    dprintf("PackageVolumeInfo::SetTo()\n");

    if (fPackagesDirectory != nullptr)
        boot::closedir(fPackagesDirectory);
    fPackagesDirectory = nullptr;
    // The system package is opened without following a link there
    // (BootVolume), so the states are not read through one either: such a
    // volume is a plain one throughout.
    if (ends_in_link(baseDirectory, packagesPath)) {
        dprintf("PackageVolumeInfo::SetTo(): the packages directory is a symbolic link\n");
        return STATUS_NOT_A_DIRECTORY;
    }
    fPackagesDirectory = boot::open_directory(baseDirectory, packagesPath);
    if (fPackagesDirectory == nullptr) {
        status_t error = errno;
        dprintf("PackageVolumeInfo::SetTo(): failed to open packages directory: %s\n",
                boot::strerror(error));
        return error;
    }

    Directory* packagesDirectory = boot::directory_from(fPackagesDirectory);
    packagesDirectory->Acquire();

    status_t status = STATUS_NO_MEMORY;
    PackageVolumeState* state = new (std::nothrow) PackageVolumeState;
    if (state != nullptr) {
        state->SetTo(nullptr);
        fStates.Add(state);
        status = _InitState(packagesDirectory, fPackagesDirectory, state);
        if (status != STATUS_OK) {
            dprintf("PackageVolumeInfo::SetTo(): failed to init current state: %s\n",
                    boot::strerror(status));
        }
    }
    packagesDirectory->Release();
    return status;
}

status_t PackageVolumeInfo::LoadOldStates()
{
    if (fPackagesDirectory == nullptr) {
        dprintf("PackageVolumeInfo::LoadOldStates(): package directory is NULL");
        return STATUS_ERROR;
    }
    // The boot menu asks again each time it runs.
    if (fOldStatesLoaded)
        return STATUS_OK;
    // Set before the work starts, so a failed attempt is not repeated either.
    fOldStatesLoaded = true;

    Directory* packagesDirectory = boot::directory_from(fPackagesDirectory);
    packagesDirectory->Acquire();

    boot::DIR* administrative = boot::open_directory(packagesDirectory, kAdministrativeDirectory);
    // Without an administrative directory there are no old states, which is not an error; the
    // latest state remains usable.
    if (administrative == nullptr) {
        dprintf("PackageVolumeInfo::LoadOldStates(): failed to open administrative directory: "
                "%s\n",
                boot::strerror(errno));
        packagesDirectory->Release();
        return STATUS_OK;
    }

    while (boot::dirent* entry = boot::readdir(administrative)) {
        // The size less one leaves out the terminating zero, so this compares only the prefix.
        if (strncmp(entry->d_name, kStatePrefix, sizeof(kStatePrefix) - 1) != 0)
            continue;
        dprintf("  old state directory \"%s\"\n", entry->d_name);
        PackageVolumeState* state = new (std::nothrow) PackageVolumeState;
        // Lack of memory costs this one state, not the whole list.
        if (state == nullptr)
            continue;
        if (state->SetTo(entry->d_name) != STATUS_OK) {
            delete state;
            continue;
        }
        fStates.Add(state);
    }
    boot::closedir(administrative);

    // Must come before the loop below: _InitState searches towards the front of the list and
    // expects newer states there.
    sort_states(fStates);

    PackageVolumeState* next;
    for (PackageVolumeState* state = PackageVolumeStateList::GetNext(fStates.First());
         state != nullptr; state = next) {
        // Fetched first, as the state may be removed and deleted below.
        next = PackageVolumeStateList::GetNext(state);
        if (state->Name() == nullptr)
            continue;
        status_t status = _InitState(packagesDirectory, fPackagesDirectory, state);
        if (status != STATUS_OK) {
            dprintf("PackageVolumeInfo::LoadOldStates(): failed to init state \"%s\": %s\n",
                    state->Name(), boot::strerror(status));
            fStates.Remove(state);
            delete state;
        }
    }

    packagesDirectory->Release();
    return STATUS_OK;
}

status_t PackageVolumeInfo::_InitState(Directory* packagesDirectory, boot::DIR* dir,
                                       PackageVolumeState* state)
{
    // Both buffers, 1280 bytes together, are kept off the stack. delete[] accepts null, so the
    // common exit also serves when only one was allocated.
    char* packageName = new (std::nothrow) char[kPackageNameBufferSize];
    char* path = new (std::nothrow) char[kPathBufferSize];
    status_t status = STATUS_NO_MEMORY;
    if (packageName == nullptr || path == nullptr)
        goto out;

    status =
        _ParseActivatedPackagesFile(packagesDirectory, state, packageName, kPackageNameBufferSize);
    if (status == STATUS_OK) {
        // A package that did not change since a newer state lives only in
        // that newer state's directory (or directly in the packages one).
        status = STATUS_ENTRY_NOT_FOUND;
        // Starts with the state's own directory and moves on to newer ones: the third state in the
        // list tries its own, then the second's, then the first's. Only a regular file counts, and
        // the path found is stored in the state itself, whichever directory it names.
        for (PackageVolumeState* owner = state; owner != nullptr;
             owner = PackageVolumeStateList::GetPrevious(owner)) {
            owner->GetPackagePath(packageName, path, kPathBufferSize);
            struct stat st = {};
            if (boot::get_stat(packagesDirectory, path, st) == STATUS_OK &&
                (st.st_mode & S_IFMT) == S_IFREG) {
                status = state->SetSystemPackage(path);
                break;
            }
        }
        goto out;
    }

    dprintf("PackageVolumeInfo::_InitState(): failed to parse activated-packages: %s\n",
            boot::strerror(status));
    // Callers see a missing entry instead of the parse error. A named state gives up here, and
    // LoadOldStates then drops it.
    status = STATUS_ENTRY_NOT_FOUND;
    if (state->Name() != nullptr)
        goto out;

    // Without a usable list the latest state takes the first system package
    // the directory holds.
    while (boot::dirent* entry = boot::readdir(dir)) {
        if (is_system_package_name(entry->d_name)) {
            status = state->SetSystemPackage(entry->d_name);
            break;
        }
    }

out:
    delete[] packageName;
    delete[] path;
    return status;
}

// Copies the first system package name in the state's list to packageName. The latest state has no
// name, so its list is looked for directly in the administrative directory.
status_t PackageVolumeInfo::_ParseActivatedPackagesFile(Directory* packagesDirectory,
                                                        PackageVolumeState* state,
                                                        char* packageName, size_t packageNameSize)
{
    char path[kActivatedPackagesBufferSize];
    snprintf(path, sizeof(path), "%s/%s/%s", kAdministrativeDirectory,
             state->Name() != nullptr ? state->Name() : "", kActivatedPackagesFile);

    int fd = boot::open_from(packagesDirectory, path, O_RDONLY);
    if (fd < 0)
        return fd;

    status_t status = STATUS_ENTRY_NOT_FOUND;
    struct stat st;
    if (boot::fstat(fd, &st) != 0) {
        status = errno;
    } else if ((st.st_mode & S_IFMT) == S_IFREG) {
        // The path buffer is reused for the file's text: whole lines are
        // examined, the rest of an unfinished one is moved to the front.
        char* buffer = path;
        // One byte is kept for the zero written behind the text.
        const size_t capacity = sizeof(path) - 1;
        size_t held = 0;
        // A line that fills all 769 bytes without a newline ends the search, with the entry
        // reported as not found.
        while (held < capacity) {
            ssize_t bytesRead = boot::read(fd, buffer + held, capacity - held);
            if (bytesRead <= 0)
                break;
            held += bytesRead;
            buffer[held] = '\0';

            size_t lineStart = 0;
            while (char* lineEnd = (char*)memchr(buffer + lineStart, '\n', held - lineStart)) {
                *lineEnd = '\0';
                const char* line = buffer + lineStart;
                if (is_system_package_name(line)) {
                    // strlcpy returns the full length of the line, so with 256 bytes a name of 255
                    // characters fits and one of 256 is too long.
                    status = strlcpy(packageName, line, packageNameSize) < packageNameSize
                                 ? STATUS_OK
                                 : STATUS_NAME_TOO_LONG;
                    boot::close(fd);
                    return status;
                }
                lineStart = lineEnd + 1 - buffer;
            }
            // With "a.fpkg" and its newline examined and "orv" behind them, held is 10 and
            // lineStart 7: three bytes move to the front and the next read continues at offset 3.
            // The ranges may overlap, hence memmove.
            memmove(buffer, buffer + lineStart, held - lineStart);
            held -= lineStart;
        }
    }
    boot::close(fd);
    return status;
}
