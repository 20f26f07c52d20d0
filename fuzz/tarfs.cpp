// A tar partition (a gzip stream at offset 0) mounted and walked. An input
// that is not gzip data is compressed here first, so that the archive walk
// is fuzzed behind a valid gzip trailer.
#include <stdint.h>
#include <zlib.h>

#include <vector>

#include "FileSystemFuzzing.h"
#include "firmware/Machine.h"
#include "loader/platform.h"

extern file_system_module_info gTarFileSystemModule;

namespace
{

// The region tarfs inflates every archive into. A mounted volume keeps it for
// the loader's life, so it is given back here after each mount.
const size_t kArchiveRegionSize = 0x900000;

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    void* region = archive_region();
    if (size > (1 << 20))
        return 0;
    std::vector<uint8_t> compressed;
    if (size < 2 || data[0] != 0x1f || data[1] != 0x8b) {
        z_stream stream = {};
        if (deflateInit2(&stream, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            __builtin_trap();
        compressed.resize(deflateBound(&stream, size));
        stream.next_in = const_cast<uint8_t*>(data);
        stream.avail_in = (uInt)size;
        stream.next_out = compressed.data();
        stream.avail_out = (uInt)compressed.size();
        if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
            __builtin_trap();
        compressed.resize(stream.total_out);
        deflateEnd(&stream);
        data = compressed.data();
        size = compressed.size();
    }
    fuzzing::MemoryPartition disk(data, size, size);
    Directory* root = nullptr;
    if (gTarFileSystemModule.get_file_system(disk.partition, &root) != STATUS_OK)
        return 0;
    fuzzing::walk(root, 0);
    root->Release();
    platform_free_region(region, kArchiveRegionSize);
    return 0;
}
