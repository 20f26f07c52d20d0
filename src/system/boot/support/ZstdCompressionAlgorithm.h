// Decompression of Zstandard data (the loader never compresses).
#ifndef SUPPORT_ZSTD_COMPRESSION_ALGORITHM_H
#define SUPPORT_ZSTD_COMPRESSION_ALGORITHM_H

#include "support/CompressionAlgorithm.h"

struct ZSTD_DCtx_s;

// Keeps the context of DecompressBuffer from one call to the next: one
// object is for one thread.
class VZstdCompressionAlgorithm : public VCompressionAlgorithm
{
public:
    VZstdCompressionAlgorithm();
    ~VZstdCompressionAlgorithm() override;
    VZstdCompressionAlgorithm(const VZstdCompressionAlgorithm&) = delete;
    VZstdCompressionAlgorithm& operator=(const VZstdCompressionAlgorithm&) = delete;

    status_t CreateDecompressingInputStream(VDataIO* input,
                                            const VDecompressionParameters* parameters,
                                            VDataIO*& stream) override;
    status_t CreateDecompressingOutputStream(VDataIO* output,
                                             const VDecompressionParameters* parameters,
                                             VDataIO*& stream) override;
    status_t DecompressBuffer(const void* input, size_t inputSize, void* output, size_t outputSize,
                              size_t& uncompressedSize,
                              const VDecompressionParameters* parameters = nullptr) override;

    static status_t _TranslateZstdError(size_t result);

private:
    struct DecompressionStrategy;
    template <typename BaseClass, typename Strategy, typename Context>
    class Stream;

    // Made on the first DecompressBuffer: a new one for every buffer costs
    // an allocation of its whole workspace.
    ZSTD_DCtx_s* fContext;
};

#endif
