/*
 * Decompresses Zstandard data in two ways. The two stream factories wrap a VDataIO in a Stream
 * whose base class calls back into ProcessData and FlushPendingData, and each such stream owns its
 * own handle. DecompressBuffer inflates a whole buffer in one call with a context that the object
 * keeps and reuses. Both ways turn library results into status_t through _TranslateZstdError.
 */
#include "support/ZstdCompressionAlgorithm.h"

#include <zstd.h>
#include <zstd_errors.h>

struct VZstdCompressionAlgorithm::DecompressionStrategy {
    static ZSTD_DStream* Create() { return ZSTD_createDStream(); }
    static size_t Init(ZSTD_DStream* handle) { return ZSTD_initDStream(handle); }
    static size_t Process(ZSTD_DStream* handle, ZSTD_outBuffer& output, ZSTD_inBuffer& input)
    {
        return ZSTD_decompressStream(handle, &output, &input);
    }
    static void Free(ZSTD_DStream* handle) { ZSTD_freeDStream(handle); }
};

template <typename BaseClass, typename Strategy, typename Context>
class VZstdCompressionAlgorithm::Stream : public BaseClass
{
public:
    explicit Stream(VDataIO* io) : BaseClass(io), fHandle(nullptr) {}

    ~Stream() override
    {
        if (fHandle != nullptr)
            Strategy::Free(fHandle);
    }

    status_t Init(size_t bufferSize)
    {
        // The base class is set up first. If that fails, fHandle is still null and the destructor
        // has nothing to free.
        status_t status = BaseClass::Init(bufferSize);
        if (status != STATUS_OK)
            return status;
        fHandle = Strategy::Create();
        if (fHandle == nullptr)
            return STATUS_NO_MEMORY;
        // A non-error result of ZSTD_initDStream may be a nonzero size hint, which still
        // translates to STATUS_OK. On failure the handle stays for the destructor to free.
        return _TranslateZstdError(Strategy::Init(fHandle));
    }

protected:
    status_t ProcessData(const void* input, size_t inputSize, void* output, size_t outputSize,
                         size_t& bytesConsumed, size_t& bytesProduced) override
    {
        ZSTD_inBuffer in = {input, inputSize, 0};
        ZSTD_outBuffer out = {output, outputSize, 0};
        size_t result = Strategy::Process(fHandle, out, in);
        // A successful result is a hint about further input, not a byte count, so progress is
        // taken from the two pos fields. On an error both output counts stay unwritten.
        if (ZSTD_getErrorCode(result) != ZSTD_error_no_error)
            return _TranslateZstdError(result);
        bytesConsumed = in.pos;
        bytesProduced = out.pos;
        return STATUS_OK;
    }

    status_t FlushPendingData(void* buffer, size_t size, size_t& bytesProduced) override
    {
        size_t consumed;
        // With no input, the decoder can only hand out what it still holds from earlier calls.
        return ProcessData(nullptr, 0, buffer, size, consumed, bytesProduced);
    }

private:
    Context* fHandle;
};

VZstdCompressionAlgorithm::VZstdCompressionAlgorithm() : fContext(nullptr) {}

VZstdCompressionAlgorithm::~VZstdCompressionAlgorithm()
{
    ZSTD_freeDCtx(fContext);
}

status_t VZstdCompressionAlgorithm::CreateDecompressingInputStream(
    VDataIO* input, const VDecompressionParameters* parameters, VDataIO*& stream)
{
    return create_decompressing_stream<
        Stream<VAbstractInputStream, DecompressionStrategy, ZSTD_DCtx>>(
        input, decompression_buffer_size<VZstdDecompressionParameters>(parameters), stream);
}

status_t VZstdCompressionAlgorithm::CreateDecompressingOutputStream(
    VDataIO* output, const VDecompressionParameters* parameters, VDataIO*& stream)
{
    return create_decompressing_stream<
        Stream<VAbstractOutputStream, DecompressionStrategy, ZSTD_DCtx>>(
        output, decompression_buffer_size<VZstdDecompressionParameters>(parameters), stream);
}

status_t VZstdCompressionAlgorithm::DecompressBuffer(const void* input, size_t inputSize,
                                                     void* output, size_t outputSize,
                                                     size_t& uncompressedSize,
                                                     const VDecompressionParameters*)
{
    // Created on first use and then reused, because one-shot decompression starts afresh on each
    // call.
    if (fContext == nullptr) {
        fContext = ZSTD_createDCtx();
        if (fContext == nullptr)
            return STATUS_NO_MEMORY;
    }
    size_t result = ZSTD_decompressDCtx(fContext, output, outputSize, input, inputSize);
    if (ZSTD_isError(result))
        return _TranslateZstdError(result);
    // Written on success alone, so a caller must check the status before using it.
    uncompressedSize = result;
    return STATUS_OK;
}

status_t VZstdCompressionAlgorithm::_TranslateZstdError(size_t result)
{
    // Codes without a case, such as 64 for a failed allocation, end as STATUS_ERROR.
    switch ((int)ZSTD_getErrorCode(result)) {
    case 0:
        return STATUS_OK;
    case 12: // version unsupported
        return STATUS_BAD_VALUE;
    case 20: // corruption detected
    case 22: // checksum wrong
        return STATUS_BAD_DATA;
    case 70: // destination size too small
        return STATUS_BUFFER_OVERFLOW;
    case 102: // seekable I/O error
        return STATUS_BAD_VALUE;
    default:
        return STATUS_ERROR;
    }
}
