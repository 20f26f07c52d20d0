// Inflation of zlib and gzip data (the loader never compresses).
#ifndef SUPPORT_ZLIB_COMPRESSION_ALGORITHM_H
#define SUPPORT_ZLIB_COMPRESSION_ALGORITHM_H

#include "support/CompressionAlgorithm.h"

class VZlibCompressionAlgorithm : public VCompressionAlgorithm
{
public:
    VZlibCompressionAlgorithm();
    ~VZlibCompressionAlgorithm() override;

    status_t CreateDecompressingInputStream(VDataIO* input,
                                            const VDecompressionParameters* parameters,
                                            VDataIO*& stream) override;
    status_t CreateDecompressingOutputStream(VDataIO* output,
                                             const VDecompressionParameters* parameters,
                                             VDataIO*& stream) override;
    status_t DecompressBuffer(const void* input, size_t inputSize, void* output, size_t outputSize,
                              size_t& uncompressedSize,
                              const VDecompressionParameters* parameters = nullptr) override;

    static status_t _TranslateZlibError(int error);

private:
    struct DecompressionStrategy;
    template <typename BaseClass, typename Strategy>
    class Stream;
};

#endif
