// What the command line asks orvia-mkdisk to write.
#ifndef ORVIA_MKDISK_OPTIONS_H
#define ORVIA_MKDISK_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "DiskLayout.h"

namespace mkdisk
{

// A file and where it goes: a module's directory below add-ons/kernel, a
// settings file's name, an old state's directory name.
struct PlacedFile {
    std::string place;
    std::string file;
};

struct Options {
    std::string output;
    std::string tree; // may be empty
    std::string loader;
    std::string kernel;
    std::string volumeName = "Orvia";
    uint64_t size = 0; // 0: what the contents need
    TableKind table = TableKind::kGpt;
    uint32_t sectorSize = 512;
    bool plain = false;
    bool quiet = false;               // no summary line
    std::string compression = "zstd"; // of the packages' heaps
    std::vector<PlacedFile> modules;
    std::vector<PlacedFile> settings;
    std::vector<PlacedFile> oldStates; // place: the state directory ("state_...")
};

} // namespace mkdisk

#endif
