// The package file system: a package file mounted as a read-only directory
// tree.
#ifndef FILE_SYSTEMS_PACKAGEFS_PACKAGEFS_H
#define FILE_SYSTEMS_PACKAGEFS_PACKAGEFS_H

#include "loader/vfs.h"

class PathBlocklist;

// Mounts the package open on `fd` (the caller keeps the descriptor) and
// returns its root directory with one reference. Entries blocked by the
// "settings/packages" file below `systemDirectory` are left out.
status_t packagefs_mount_file(int fd, Directory* systemDirectory, Directory*& _mountedDirectory);

// Removes every path of the list from the tree below `mountedDirectory`, a
// directory returned by packagefs_mount_file (or one below it).
void packagefs_apply_path_blocklist(Directory* mountedDirectory, const PathBlocklist& blocklist);

#endif
