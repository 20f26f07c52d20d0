// The system files and directories the user switched off for one boot.
// Paths are relative to the system directory, without leading or trailing "/".
#ifndef LOADER_PATH_BLOCKLIST_H
#define LOADER_PATH_BLOCKLIST_H

#include "support/SupportDefs.h"

class BlockedPath
{
public:
    BlockedPath();
    ~BlockedPath();

    BlockedPath(const BlockedPath&) = delete;
    BlockedPath& operator=(const BlockedPath&) = delete;

    // Both drop one trailing "/"; false when memory ran out (path unchanged).
    bool SetTo(const char* path);
    bool Append(const char* component);

    const char* Path() const { return fPath != nullptr ? fPath : ""; }
    size_t Length() const { return fLength; }
    size_t Capacity() const { return fCapacity; }

    BlockedPath* Next() const { return fNext; }

private:
    friend class PathBlocklist;

    bool _Resize(size_t length, bool keepData);

    BlockedPath* fNext;
    char* fPath;
    size_t fLength;
    size_t fCapacity;
};

class PathBlocklist
{
public:
    PathBlocklist();
    ~PathBlocklist();

    PathBlocklist(const PathBlocklist&) = delete;
    PathBlocklist& operator=(const PathBlocklist&) = delete;

    // True when the path is in the list afterwards.
    bool Add(const char* path);
    void Remove(const char* path);
    bool Contains(const char* path) const;
    void MakeEmpty();

    // Newest entry first; walk on with BlockedPath::Next().
    BlockedPath* Head() const { return fHead; }

private:
    BlockedPath* _FindPath(const char* path) const;

    BlockedPath* fHead;
};

#endif
