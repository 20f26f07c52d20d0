// Inflation of zlib and gzip data (the loader never compresses).
#ifndef SUPPORT_ZLIB_COMPRESSION_ALGORITHM_H
#define SUPPORT_ZLIB_COMPRESSION_ALGORITHM_H

#include "support/CompressionAlgorithm.h"

struct z_stream_s;

// Keeps the inflater of DecompressBuffer from one call to the next: one
// object is for one thread.
class VZlibCompressionAlgorithm : public VCompressionAlgorithm
{
public:
    VZlibCompressionAlgorithm();
    ~VZlibCompressionAlgorithm() override;
    VZlibCompressionAlgorithm(const VZlibCompressionAlgorithm&) = delete;
    VZlibCompressionAlgorithm& operator=(const VZlibCompressionAlgorithm&) = delete;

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

    // Made on the first DecompressBuffer and reset for the next: a new one
    // for every buffer costs allocations.
    z_stream_s* fInflater;
};

#endif
