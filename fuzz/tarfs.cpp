// A tar partition (a gzip stream at offset 0) mounted and walked. An input
// that is not gzip data is compressed here first, so that the archive walk
// is fuzzed behind a valid gzip trailer.
#include <stdint.h>
#include <zlib.h>

#include <vector>

#include "FileSystemFuzzing.h"
#include "firmware/Machine.h"
#include "loader/file_systems/tarfs/TarFS.h"
#include "loader/platform.h"

namespace
{

// The region archives are inflated into, smaller than the loader's: a mount
// costs what it inflates, and a deflate stream of a few KiB can fill 9 MiB.
// Nothing but the check for a full region depends on the size, and a quarter
// MiB still holds archives of hundreds of entries and files that take several
// reads; beyond it the inflater and the header loop only repeat themselves.
// A mounted volume keeps its region for the loader's life, so it is given
// back here after each mount.
const size_t kArchiveRegionSize = 256 << 10;

// One machine for all inputs. Its firmware hands out the highest free pages
// first, so every archive is inflated at the address found here.
void* archive_region()
{
    static sim::Machine* machine = new sim::Machine;
    static void* region = nullptr;
    if (region == nullptr &&
        (platform_allocate_region(&region, kArchiveRegionSize, B_READ_AREA | B_WRITE_AREA, false) !=
             STATUS_OK ||
         platform_free_region(region, kArchiveRegionSize) != STATUS_OK))
        __builtin_trap();
    (void)machine;
    return region;
}

// Compresses `data` as a gzip stream with one compressor and one output
// buffer for all inputs.
const std::vector<uint8_t>& compressed(const uint8_t* data, size_t size)
{
    static z_stream* stream = nullptr;
    static std::vector<uint8_t> output;
    if (stream == nullptr) {
        stream = new z_stream{};
        if (deflateInit2(stream, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            __builtin_trap();
    } else if (deflateReset(stream) != Z_OK) {
        __builtin_trap();
    }
    output.resize(deflateBound(stream, size));
    stream->next_in = const_cast<uint8_t*>(data);
    stream->avail_in = (uInt)size;
    stream->next_out = output.data();
    stream->avail_out = (uInt)output.size();
    if (deflate(stream, Z_FINISH) != Z_STREAM_END)
        __builtin_trap();
    output.resize(stream->total_out);
    return output;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    void* region = archive_region();
    if (size > (1 << 20))
        return 0;
    if (size < 2 || data[0] != 0x1f || data[1] != 0x8b) {
        const std::vector<uint8_t>& archive = compressed(data, size);
        data = archive.data();
        size = archive.size();
    }
    fuzzing::MemoryPartition disk(data, size, size);
    Directory* root = nullptr;
    if (tarfs_mount(disk.partition, kArchiveRegionSize, &root) != STATUS_OK)
        return 0;
    fuzzing::walk(root, 0);
    root->Release();
    platform_free_region(region, kArchiveRegionSize);
    return 0;
}
