/*
 * Proves that zlib and zstd work in the loader by decompressing two built-in samples of one known
 * text. Each result has to match that text in both length and content. The two libraries are tried
 * independently, so the log names each outcome, while the returned status is good only if both
 * succeeded.
 */
#include "loader/decompression_check.h"

#include <string.h>
#include <zlib.h>
#include <zstd.h>

#include "loader/debug.h"
#include "support/Errors.h"

namespace
{

const char kText[] = "boot boot boot boot boot boot boot boot ";
// The terminating NUL is left out, as it is not part of the compressed text: eight times five
// characters make 40.
const size_t kTextLength = sizeof(kText) - 1;

// kText compressed by zlib (level 9) and by zstd (level 19, no checksum).
const uint8 kZlibStream[] = {0x78, 0xda, 0x4b, 0xca, 0xcf, 0x2f, 0x51, 0x48,
                             0x22, 0x4c, 0x00, 0x00, 0x2f, 0xff, 0x0e, 0xa1};
const uint8 kZstdFrame[] = {0x28, 0xb5, 0x2f, 0xfd, 0x00, 0x68, 0x5d, 0x00, 0x00, 0x28,
                            0x62, 0x6f, 0x6f, 0x74, 0x20, 0x01, 0x00, 0x40, 0x16, 0x2d};

// The length is compared first, so memcmp() reads only bytes that the decompressor has written.
bool matches(const char* output, size_t length)
{
    return length == kTextLength && memcmp(output, kText, kTextLength) == 0;
}

} // namespace

status_t check_decompression()
{
    // Room for one byte more than expected, so that a longer result shows.
    char output[kTextLength + 1];

    // In and out: uncompress() takes the room available, 41 bytes, and replaces it with the length
    // produced.
    uLongf inflatedLength = sizeof(output);
    const bool zlibWorks =
        uncompress((Bytef*)output, &inflatedLength, kZlibStream, sizeof(kZlibStream)) == Z_OK &&
        matches(output, inflatedLength);

    // The output buffer is used again, which is possible because zlibWorks is already settled.
    const size_t decompressedLength =
        ZSTD_decompress(output, sizeof(output), kZstdFrame, sizeof(kZstdFrame));
    const bool zstdWorks = !ZSTD_isError(decompressedLength) && matches(output, decompressedLength);

    dprintf("decompression check: zlib inflate %s, zstd decompress %s (%zu-byte text)\n",
            zlibWorks ? "ok" : "FAILED", zstdWorks ? "ok" : "FAILED", kTextLength);
    return zlibWorks && zstdWorks ? STATUS_OK : STATUS_BAD_DATA;
}
