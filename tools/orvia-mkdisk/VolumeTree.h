// The tree of the OFS volume: a packaged or a plain installation assembled
// from TREE_DIR and the files given on the command line.
#ifndef ORVIA_MKDISK_VOLUME_TREE_H
#define ORVIA_MKDISK_VOLUME_TREE_H

#include <string>

#include "Options.h"

namespace mkdisk
{

// Builds the volume's tree in the new directory `scratch`/volume (a
// packaged installation's system package is written by orvia-fpkg on the
// way, its contents staged in `scratch`/package) and returns its path.
std::string build_volume_tree(const Options& options, const std::string& scratch);

} // namespace mkdisk

#endif
