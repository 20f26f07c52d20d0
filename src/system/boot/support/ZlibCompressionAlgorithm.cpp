/*
 * Decompresses zlib data either through streams or from one buffer to another. The two stream
 * factories instantiate the same Stream template over different base classes, and its overrides
 * pass each piece of data to inflate. DecompressBuffer instead uses an inflater that the object
 * creates on first use and resets for later calls. Since that inflater is shared state, calls to
 * DecompressBuffer on one object must not overlap.
 */
#include "support/ZlibCompressionAlgorithm.h"

#include <errno.h>
#include <string.h>
#include <zlib.h>

// Window bits 15 plus 32: a 32 KiB window, zlib or gzip header detected.
static const int kInflateWindowBits = 47;

struct VZlibCompressionAlgorithm::DecompressionStrategy {
    static int Init(z_stream& stream)
    {
        // zlib compares the first character of this version string and the structure size with its
        // own, and fails with Z_VERSION_ERROR on a mismatch.
        return inflateInit2_(&stream, kInflateWindowBits, "1.2.11", (int)sizeof(z_stream));
    }
    static int Process(z_stream& stream, int flush) { return inflate(&stream, flush); }
    static void End(z_stream& stream) { inflateEnd(&stream); }
};

// Adapts a zlib strategy to the stream base class given as BaseClass. Init must succeed before
// data is processed, as it sets up the zlib state.
template <typename BaseClass, typename Strategy>
class VZlibCompressionAlgorithm::Stream : public BaseClass
{
public:
    explicit Stream(VDataIO* io) : BaseClass(io), fInitialized(false)
    {
        // Zeroed allocator fields make zlib use its default allocation functions.
        memset(&fStream, 0, sizeof(fStream));
    }

    ~Stream() override
    {
        // Skipped when Init failed or was not called, as there is no zlib state to release then.
        if (fInitialized)
            Strategy::End(fStream);
    }

    status_t Init(size_t bufferSize)
    {
        status_t status = BaseClass::Init(bufferSize);
        if (status != STATUS_OK)
            return status;
        int zlibError = Strategy::Init(fStream);
        if (zlibError == Z_OK)
            fInitialized = true;
        return _TranslateZlibError(zlibError);
    }

protected:
    status_t ProcessData(const void* input, size_t inputSize, void* output, size_t outputSize,
                         size_t& bytesConsumed, size_t& bytesProduced) override
    {
        return _Process(input, inputSize, output, outputSize, Z_NO_FLUSH, bytesConsumed,
                        bytesProduced);
    }

    // Passes no input and asks zlib to finish, so that output still held in its state is drained.
    status_t FlushPendingData(void* buffer, size_t size, size_t& bytesProduced) override
    {
        size_t consumed;
        return _Process(nullptr, 0, buffer, size, Z_FINISH, consumed, bytesProduced);
    }

private:
    // Runs one zlib step and reports its progress through the two counts, which are set even when
    // the step fails. They can be smaller than the sizes passed in, so the caller has to offer the
    // rest again.
    status_t _Process(const void* input, size_t inputSize, void* output, size_t outputSize,
                      int flush, size_t& bytesConsumed, size_t& bytesProduced)
    {
        // zlib counts in 32 bits; larger pieces are taken in several calls.
        uInt inputCount = inputSize > UINT32_MAX ? UINT32_MAX : (uInt)inputSize;
        uInt outputCount = outputSize > UINT32_MAX ? UINT32_MAX : (uInt)outputSize;
        fStream.next_in = (Bytef*)input;
        fStream.avail_in = inputCount;
        fStream.next_out = (Bytef*)output;
        fStream.avail_out = outputCount;
        int zlibError = Strategy::Process(fStream, flush);
        // zlib lowers the avail fields as it works: offering 100 bytes with 30 left over means 70
        // consumed.
        bytesConsumed = inputCount - fStream.avail_in;
        bytesProduced = outputCount - fStream.avail_out;
        if (zlibError == Z_OK)
            return STATUS_OK;
        // Input left after the end of the stream counts as bad data, so nothing may follow the
        // compressed stream within a piece.
        if (zlibError == Z_STREAM_END)
            return fStream.avail_in > 0 ? STATUS_BAD_DATA : STATUS_OK;
        // Finishing into a buffer that is not large enough only means that
        // more is pending.
        if (zlibError == Z_BUF_ERROR && flush == Z_FINISH && bytesProduced > 0)
            return STATUS_OK;
        // A Z_BUF_ERROR that gets here, such as a step without any progress, becomes
        // STATUS_BUFFER_OVERFLOW.
        return _TranslateZlibError(zlibError);
    }

    z_stream fStream;
    bool fInitialized;
};

VZlibCompressionAlgorithm::VZlibCompressionAlgorithm() : fInflater(nullptr) {}

VZlibCompressionAlgorithm::~VZlibCompressionAlgorithm()
{
    // Null unless DecompressBuffer has set up an inflater successfully.
    if (fInflater != nullptr) {
        inflateEnd(fInflater);
        delete fInflater;
    }
}

status_t VZlibCompressionAlgorithm::CreateDecompressingInputStream(
    VDataIO* input, const VDecompressionParameters* parameters, VDataIO*& stream)
{
    return create_decompressing_stream<Stream<VAbstractInputStream, DecompressionStrategy>>(
        input, decompression_buffer_size<VZlibDecompressionParameters>(parameters), stream);
}

status_t VZlibCompressionAlgorithm::CreateDecompressingOutputStream(
    VDataIO* output, const VDecompressionParameters* parameters, VDataIO*& stream)
{
    return create_decompressing_stream<Stream<VAbstractOutputStream, DecompressionStrategy>>(
        output, decompression_buffer_size<VZlibDecompressionParameters>(parameters), stream);
}

status_t VZlibCompressionAlgorithm::DecompressBuffer(const void* input, size_t inputSize,
                                                     void* output, size_t outputSize,
                                                     size_t& uncompressedSize,
                                                     const VDecompressionParameters*)
{
    // zlib counts in 32 bits; no caller has buffers that large.
    if (inputSize > UINT32_MAX || outputSize > UINT32_MAX)
        return STATUS_BAD_VALUE;
    // Resetting keeps zlib's allocated state, which saves setting it up again for every buffer.
    if (fInflater == nullptr) {
        z_stream* inflater = new (std::nothrow) z_stream;
        if (inflater == nullptr)
            return STATUS_NO_MEMORY;
        memset(inflater, 0, sizeof(*inflater));
        // Unlike the streams, this accepts the zlib header but not gzip.
        int zlibError = inflateInit(inflater);
        if (zlibError != Z_OK) {
            // A failed inflater is not stored, because a non-null fInflater is taken as ready for
            // inflateReset and inflateEnd.
            delete inflater;
            return _TranslateZlibError(zlibError);
        }
        fInflater = inflater;
    } else if (inflateReset(fInflater) != Z_OK)
        return STATUS_ERROR;

    fInflater->next_in = (Bytef*)input;
    fInflater->avail_in = (uInt)inputSize;
    fInflater->next_out = (Bytef*)output;
    fInflater->avail_out = (uInt)outputSize;
    // All in one call: inflate then keeps no copy of the output as a window.
    int zlibError = inflate(fInflater, Z_FINISH);
    // Set before the result is examined, so it also tells how much was written when decompression
    // fails.
    uncompressedSize = outputSize - fInflater->avail_out;
    switch (zlibError) {
    case Z_STREAM_END:
        return STATUS_OK;
    // The stream asks for a preset dictionary, and none is supplied here.
    case Z_NEED_DICT:
        return STATUS_BAD_DATA;
    case Z_BUF_ERROR:
        // Out of input before the end of the stream, or out of room.
        return fInflater->avail_out != 0 ? STATUS_BAD_DATA : STATUS_BUFFER_OVERFLOW;
    default:
        return _TranslateZlibError(zlibError);
    }
}

// Z_STREAM_END has no case and would turn into STATUS_ERROR, so callers handle it before they
// translate.
status_t VZlibCompressionAlgorithm::_TranslateZlibError(int error)
{
    switch (error) {
    case Z_OK:
        return STATUS_OK;
    case Z_ERRNO:
        return errno;
    case Z_STREAM_ERROR:
        return STATUS_BAD_VALUE;
    case Z_DATA_ERROR:
        return STATUS_BAD_DATA;
    case Z_MEM_ERROR:
        return STATUS_NO_MEMORY;
    case Z_BUF_ERROR:
        return STATUS_BUFFER_OVERFLOW;
    case Z_VERSION_ERROR:
        return STATUS_BAD_VALUE;
    default:
        return STATUS_ERROR;
    }
}
