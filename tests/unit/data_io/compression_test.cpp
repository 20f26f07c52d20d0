/*
 * Checks the zlib and zstd decompressors against data compressed here by the libraries themselves.
 * Generated text is compressed, passed through a whole-buffer call, an input stream or an output
 * stream, and compared with the original. Small buffers and odd piece sizes force the streams to
 * carry state from one call to the next. Damaged, shortened and overlong input must give
 * particular status codes, and the last test checks the translation of library errors into those
 * codes.
 */
#include <gtest/gtest.h>

#include <zlib.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "support/MallocIO.h"
#include "support/MemoryIO.h"
#include "support/ZlibCompressionAlgorithm.h"
#include "support/ZstdCompressionAlgorithm.h"

namespace
{

// The numbers repeat after 977 lines, so the text compresses well but is not one constant run, and
// it is the same on every run. The loop overshoots and resize cuts the last line to the exact
// size.
std::string sample_text(size_t size)
{
    std::string text;
    for (size_t i = 0; text.size() < size; i++)
        text += "line " + std::to_string(i % 977) + " of the sample\n";
    text.resize(size);
    return text;
}

// windowBits 15: zlib wrapper, 31: gzip wrapper.
std::vector<uint8> deflate_text(const std::string& text, int windowBits)
{
    // Zeroed allocator fields make zlib use its default allocation functions.
    z_stream stream = {};
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound is taken after deflateInit2, so it allows for the chosen wrapper, and a single
    // deflate call with Z_FINISH can complete the stream.
    std::vector<uint8> out(deflateBound(&stream, text.size()));
    stream.next_in = (Bytef*)text.data();
    stream.avail_in = (uInt)text.size();
    stream.next_out = out.data();
    stream.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// With a checksum, so that damaged data cannot pass unnoticed.
std::vector<uint8> zstd_text(const std::string& text)
{
    std::vector<uint8> out(ZSTD_compressBound(text.size()));
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    // ZSTD_compress2 fills the buffer at its full bound first; resize then trims it to the size
    // returned.
    out.resize(ZSTD_compress2(context, out.data(), out.size(), text.data(), text.size()));
    ZSTD_freeCCtx(context);
    return out;
}

// Reads a decompressing input stream to its end in pieces of `piece` bytes.
status_t read_stream(VDataIO* stream, size_t piece, std::string& out)
{
    std::vector<char> buffer(piece);
    while (true) {
        ssize_t result = stream->Read(buffer.data(), piece);
        // A negative result is a status code. Bytes read before the error stay in `out`.
        if (result < 0)
            return (status_t)result;
        if (result == 0)
            return STATUS_OK;
        // A read may return fewer bytes than asked for, so only `result` bytes are taken from the
        // buffer.
        out.append(buffer.data(), (size_t)result);
    }
}

// Both algorithms, each with the text compressed for it.
struct BothAlgorithms {
    // Index 0 is zlib and index 1 is zstd in both arrays, and the two must stay in step.
    // `algorithms` points at members of the same object, so a copy would still point into the
    // original.
    explicit BothAlgorithms(const std::string& text)
        : inputs{deflate_text(text, 15), zstd_text(text)}
    {
    }

    VZlibCompressionAlgorithm zlib;
    VZstdCompressionAlgorithm zstd;
    VCompressionAlgorithm* algorithms[2] = {&zlib, &zstd};
    std::vector<uint8> inputs[2];
};

// One algorithm object goes through success, three kinds of failure and success again, so state
// left behind by a failed call would show in the last comparison.
TEST(Decompression, WholeBuffers)
{
    std::string text = sample_text(100000);
    BothAlgorithms both(text);
    for (int i = 0; i < 2; i++) {
        std::string out(text.size(), '\0');
        size_t size = 0;
        ASSERT_EQ(both.algorithms[i]->DecompressBuffer(both.inputs[i].data(), both.inputs[i].size(),
                                                       out.data(), out.size(), size),
                  STATUS_OK);
        EXPECT_EQ(size, text.size());
        EXPECT_EQ(out, text);

        // One byte too little, 99999 for 100000, must be reported as an overflow and not as a
        // shortened success.
        EXPECT_EQ(both.algorithms[i]->DecompressBuffer(both.inputs[i].data(), both.inputs[i].size(),
                                                       out.data(), out.size() - 1, size),
                  STATUS_BUFFER_OVERFLOW);
        // The damage goes into a copy, because the intact input is needed again below.
        std::vector<uint8> corrupt = both.inputs[i];
        // Damage the middle, after the frame headers.
        for (size_t k = corrupt.size() / 2; k < corrupt.size() / 2 + 40; k++)
            corrupt[k] ^= 0x5a;
        EXPECT_EQ(both.algorithms[i]->DecompressBuffer(corrupt.data(), corrupt.size(), out.data(),
                                                       out.size(), size),
                  STATUS_BAD_DATA)
            << i;
        // Cut short: the stream ends before its data does (zstd calls it a
        // wrong source size).
        const status_t truncated[2] = {STATUS_BAD_DATA, STATUS_ERROR};
        EXPECT_EQ(both.algorithms[i]->DecompressBuffer(both.inputs[i].data(),
                                                       both.inputs[i].size() / 2, out.data(),
                                                       out.size(), size),
                  truncated[i])
            << i;
        // The context kept from the failed calls serves the next buffer.
        out.assign(text.size(), '\0');
        ASSERT_EQ(both.algorithms[i]->DecompressBuffer(both.inputs[i].data(), both.inputs[i].size(),
                                                       out.data(), out.size(), size),
                  STATUS_OK);
        EXPECT_EQ(out, text) << i;
        // These classes only decompress. The output has ample room for 10 bytes, so lack of space
        // cannot be the cause of the error.
        EXPECT_EQ(both.algorithms[i]->CompressBuffer(text.data(), 10, out.data(), out.size(), size),
                  STATUS_OPERATION_NOT_SUPPORTED);
    }
}

// The same stream class must recognise both wrappers by itself, as the parameters say nothing
// about the format.
TEST(Decompression, ZlibInputStreamTakesZlibAndGzip)
{
    std::string text = sample_text(70000);
    VZlibCompressionAlgorithm zlib;
    for (int windowBits : {15, 31}) {
        std::vector<uint8> data = deflate_text(text, windowBits);
        VMemoryIO input((const void*)data.data(), data.size());
        VZlibDecompressionParameters parameters;
        parameters.SetBufferSize(1000); // clamped to 1 KiB: many refills
        VDataIO* stream = nullptr;
        ASSERT_EQ(zlib.CreateDecompressingInputStream(&input, &parameters, stream), STATUS_OK);
        std::string out;
        // 3333 does not divide 70000: with full reads, 21 pieces give 69993 bytes and the last one
        // gives 7, so a short final read is covered too.
        EXPECT_EQ(read_stream(stream, 3333, out), STATUS_OK);
        EXPECT_EQ(out, text) << windowBits;
        // Reading again after the end keeps returning 0 and does not become an error.
        EXPECT_EQ(stream->Read(&out[0], 1), 0);
        delete stream;
    }
}

TEST(Decompression, ZlibInputStreamRejectsBytesAfterTheEnd)
{
    std::vector<uint8> data = deflate_text("short text", 15);
    // One byte after a complete zlib stream must make the read fail, even though the text itself
    // is intact.
    data.push_back('!');
    VMemoryIO input((const void*)data.data(), data.size());
    VDataIO* stream = nullptr;
    // The algorithm is a temporary that is gone after this statement, so the stream has to work
    // without it.
    ASSERT_EQ(VZlibCompressionAlgorithm().CreateDecompressingInputStream(&input, nullptr, stream),
              STATUS_OK);
    std::string out;
    EXPECT_EQ(read_stream(stream, 100, out), STATUS_BAD_DATA);
    delete stream;
}

// 200000 bytes are more than the 128 KiB a zstd block can hold, so the data spans several blocks,
// and each read of 511 bytes takes only a small part of one.
TEST(Decompression, ZstdInputStreamInSmallPieces)
{
    std::string text = sample_text(200000);
    std::vector<uint8> data = zstd_text(text);
    VMemoryIO input((const void*)data.data(), data.size());
    VDataIO* stream = nullptr;
    ASSERT_EQ(VZstdCompressionAlgorithm().CreateDecompressingInputStream(&input, nullptr, stream),
              STATUS_OK);
    std::string out;
    EXPECT_EQ(read_stream(stream, 511, out), STATUS_OK);
    EXPECT_EQ(out, text);
    delete stream;
}

TEST(Decompression, OutputStreamsWriteThroughAndFlush)
{
    std::string text = sample_text(150000);
    BothAlgorithms both(text);
    for (int i = 0; i < 2; i++) {
        VMallocIO output;
        VDataIO* stream = nullptr;
        ASSERT_EQ(both.algorithms[i]->CreateDecompressingOutputStream(&output, nullptr, stream),
                  STATUS_OK);
        const std::vector<uint8>& data = both.inputs[i];
        // The compressed data arrives in pieces cut without regard to its structure; the last
        // piece is whatever remains. Write must accept each piece completely.
        for (size_t offset = 0; offset < data.size(); offset += 1000) {
            size_t size = std::min<size_t>(1000, data.size() - offset);
            ASSERT_EQ(stream->Write(data.data() + offset, size), (ssize_t)size);
        }
        // Flush comes before the comparison, since the stream may still hold decompressed bytes
        // that have not reached `output`.
        ASSERT_EQ(stream->Flush(), STATUS_OK);
        EXPECT_EQ(std::string((const char*)output.Buffer(), output.BufferLength()), text) << i;
        delete stream;
    }
}

TEST(Decompression, ErrorTranslation)
{
    struct {
        int code;
        status_t status;
    } zlibCases[] = {{Z_OK, STATUS_OK},
                     {Z_STREAM_ERROR, STATUS_BAD_VALUE},
                     {Z_DATA_ERROR, STATUS_BAD_DATA},
                     {Z_MEM_ERROR, STATUS_NO_MEMORY},
                     {Z_BUF_ERROR, STATUS_BUFFER_OVERFLOW},
                     {Z_VERSION_ERROR, STATUS_BAD_VALUE},
                     {Z_NEED_DICT, STATUS_ERROR}};
    for (const auto& c : zlibCases)
        EXPECT_EQ(VZlibCompressionAlgorithm::_TranslateZlibError(c.code), c.status) << c.code;
    // Z_ERRNO means that the cause is in errno, so errno is set just before the call and its value
    // must come back unchanged.
    errno = STATUS_IO_ERROR;
    EXPECT_EQ(VZlibCompressionAlgorithm::_TranslateZlibError(Z_ERRNO), STATUS_IO_ERROR);

    // Code 1 has no translation of its own and falls back to STATUS_ERROR.
    struct {
        int code;
        status_t status;
    } zstdCases[] = {{0, STATUS_OK},        {12, STATUS_BAD_VALUE},       {20, STATUS_BAD_DATA},
                     {22, STATUS_BAD_DATA}, {70, STATUS_BUFFER_OVERFLOW}, {102, STATUS_BAD_VALUE},
                     {1, STATUS_ERROR}};
    // For code 0 the result is 5, an ordinary byte count, which must count as success. Code 20
    // becomes (size_t)-20, a value near the top of the range where zstd places its errors.
    for (const auto& c : zstdCases) {
        // zstd reports error code c as the result -c.
        size_t result = c.code == 0 ? 5 : (size_t) - (ptrdiff_t)c.code;
        EXPECT_EQ(VZstdCompressionAlgorithm::_TranslateZstdError(result), c.status) << c.code;
    }
}

} // namespace
