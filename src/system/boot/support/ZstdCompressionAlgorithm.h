// Decompression of Zstandard data (the loader never compresses).
#ifndef SUPPORT_ZSTD_COMPRESSION_ALGORITHM_H
#define SUPPORT_ZSTD_COMPRESSION_ALGORITHM_H

#include "support/CompressionAlgorithm.h"

class VZstdCompressionAlgorithm : public VCompressionAlgorithm
{
public:
    VZstdCompressionAlgorithm();
    ~VZstdCompressionAlgorithm() override;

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
};

#endif
