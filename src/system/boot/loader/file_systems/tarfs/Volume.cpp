#include <fcntl.h>
#include <new>
#include <stdlib.h>
#include <string.h>

#include "TarFS.h"
#include "gzip_header.h"
#include "loader/debug.h"
#include "loader/platform.h"

namespace TarFS
{

namespace
{

const off_t kAlternativeOffset = 0x60000;
const size_t kInputSize = 2048;

// Stops at the first character that is no octal digit, or at the end of the field, which needs no
// terminator. "00000001750" gives 1000, and a field without digits gives 0.
uint64 parse_octal(const char* field, size_t length)
{
    size_t i = 0;
    while (i < length && field[i] == ' ')
        i++;
    uint64 value = 0;
    for (; i < length && field[i] >= '0' && field[i] <= '7'; i++)
        value = value * 8 + (uint64)(field[i] - '0');
    return value;
}

bool has_tar_magic(const tar_header* header)
{
    // The POSIX magic "ustar" with its zero, or the old GNU "ustar  " that
    // runs into the version field.
    const char* magic = (const char*)header + offsetof(tar_header, magic);
    return memcmp(magic, "ustar", 6) == 0 || memcmp(magic, "ustar  ", 8) == 0;
}

} // namespace

Volume::Volume(size_t regionSize) : Directory(this, "Boot from CD-ROM"), fRegionSize(regionSize) {}

status_t Volume::Init(boot::Partition* partition)
{
    void* cookie;
    status_t status = partition->Open(&cookie, O_RDONLY);
    if (status != STATUS_OK)
        return status;

    uint8* region = nullptr;
    size_t size = 0;
    status = _Inflate(partition, cookie, 0, &region, &size);
    if (status != STATUS_OK)
        status = _Inflate(partition, cookie, kAlternativeOffset, &region, &size);
    if (status == STATUS_OK)
        status = _AddEntries(region, size);

    partition->Close(cookie);
    if (status != STATUS_OK && region != nullptr)
        platform_free_region(region, fRegionSize);
    return status;
}

status_t Volume::_Inflate(boot::Partition* partition, void* cookie, off_t offset, uint8** _region,
                          size_t* _size)
{
    uint8* input = (uint8*)malloc(kInputSize);
    if (input == nullptr)
        return STATUS_NO_MEMORY;

    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    status_t status = STATUS_OK;
    bool started = false;
    int result = Z_OK;
    do {
        ssize_t bytesRead = partition->ReadAt(cookie, offset, input, kInputSize);
        if (bytesRead < 1) {
            status = STATUS_BAD_DATA;
            break;
        }
        offset += bytesRead;
        stream.next_in = input;
        stream.avail_in = (uInt)bytesRead;

        if (!started) {
            if (!skip_gzip_header(&stream)) {
                status = STATUS_BAD_DATA;
                break;
            }
            if (*_region == nullptr) {
                void* address = nullptr;
                status = platform_allocate_region(&address, fRegionSize, B_READ_AREA | B_WRITE_AREA,
                                                  false);
                if (status != STATUS_OK) {
                    status = STATUS_NO_MEMORY;
                    break;
                }
                *_region = (uint8*)address;
            }
            stream.next_out = *_region;
            stream.avail_out = fRegionSize;
            if (inflateInit2_(&stream, -15, "1.2.11", (int)sizeof(z_stream)) != Z_OK) {
                status = STATUS_ERROR;
                break;
            }
            started = true;
        }

        result = inflate(&stream, Z_SYNC_FLUSH);
        if (stream.avail_in != 0 && result != Z_STREAM_END) {
            dprintf("tarfs: didn't read whole block: %s\n",
                    stream.msg != nullptr ? stream.msg : "output full");
        }
    } while (result == Z_OK);

    if (started) {
        inflateEnd(&stream);
        if (status == STATUS_OK) {
            if (result == Z_STREAM_END) {
                *_size = stream.total_out;
                // The trailer follows the deflate data, perhaps in the next block.
                status = _CheckTrailer(partition, cookie, offset - stream.avail_in, *_region,
                                       stream.total_out);
            } else {
                status = STATUS_BAD_DATA;
            }
        }
    }
    free(input);
    return status;
}

status_t Volume::_CheckTrailer(boot::Partition* partition, void* cookie, off_t offset,
                               const uint8* data, size_t size)
{
    uint8 trailer[kGzipTrailerSize];
    // A short read counts as a missing trailer.
    if (partition->ReadAt(cookie, offset, trailer, sizeof(trailer)) != (ssize_t)sizeof(trailer)) {
        dprintf("tarfs: archive damaged: no gzip trailer\n");
        return STATUS_BAD_DATA;
    }
    return gzip_trailer_matches(trailer, data, size) ? STATUS_OK : STATUS_BAD_DATA;
}

status_t Volume::_AddEntries(uint8* archive, size_t size)
{
    // A partial block at the end is ignored.
    uint32 blockCount = (uint32)(size / TAR_BLOCK_SIZE);
    uint32 block = 0;
    while (block < blockCount) {
        tar_header* header = (tar_header*)(archive + (size_t)block * TAR_BLOCK_SIZE);
        // A block with no magic ends the archive. Without one, the walk stops at the last whole
        // block.
        if (header->magic[0] == '\0')
            break;
        if (!has_tar_magic(header)) {
            dprintf("Bad tar header magic in block %d.\n", (int)block);
            return STATUS_BAD_DATA;
        }

        char type = header->type;
        // Plain files, symbolic links and directories are accepted; anything else fails the whole
        // volume.
        if (type != '0' && type != '2' && type != '5' && type != '\0') {
            dprintf("tarfs: unsupported file type: %d ('%c')\n", type, type);
            return STATUS_ERROR;
        }
        uint64 size = parse_octal(header->size, sizeof(header->size));
        // Rounded up to whole blocks: with blocks of 512 bytes, a size of 1300 takes 3.
        uint64 dataBlocks = (size + TAR_BLOCK_SIZE - 1) / TAR_BLOCK_SIZE;
        // Cannot wrap, as `block` is below `blockCount`. It also keeps the sum at the end of the
        // loop within 32 bits.
        if (dataBlocks > blockCount - block - 1) {
            dprintf("tarfs: entry in block %u runs past the end of the archive\n", block);
            return STATUS_BAD_DATA;
        }
        // Names end within their field; a full field is terminated on the
        // first byte of the (unused) mode.
        if (memchr(header->name, '\0', TAR_NAME_LENGTH) == nullptr)
            header->mode[0] = '\0';

        status_t status =
            type == '5' ? AddDirectory(header->name, nullptr) : AddFile(header, (off_t)size);
        if (status != STATUS_OK)
            return status;
        // One block for the header, then its data.
        block += 1 + (uint32)dataBlocks;
    }
    return STATUS_OK;
}

} // namespace TarFS
