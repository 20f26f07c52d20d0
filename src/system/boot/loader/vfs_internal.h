// Helpers shared by the files of the VFS; not for other components.
#ifndef LOADER_VFS_INTERNAL_H
#define LOADER_VFS_INTERNAL_H

#include "support/SupportDefs.h"

// Every path buffer of the VFS has this size, terminating zero included.
static const size_t kPathBufferSize = 1024;

class Directory;
class Node;

namespace boot
{

// get_node_for_path on a copy of the path, which the walker may cut up.
status_t get_node_for_path_copy(Directory* directory, const char* path, Node** _node);

} // namespace boot

#endif
