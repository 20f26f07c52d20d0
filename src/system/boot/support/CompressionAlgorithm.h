// The interface of the compression algorithms and the buffered streams that
// decompress while data is read from or written to them.
#ifndef SUPPORT_COMPRESSION_ALGORITHM_H
#define SUPPORT_COMPRESSION_ALGORITHM_H

#include <new>

#include "support/CompressionParameters.h"
#include "support/DataIO.h"

// Groups the operations of one compression algorithm: creating streams that convert while being
// read or written, and converting whole buffers in one call. None of the virtual methods is pure,
// so a subclass can override just the directions it offers. Results come back through reference
// parameters, the status through the return value. The nested stream classes share the buffering,
// so that an algorithm's stream supplies only the conversion.
class VCompressionAlgorithm
{
public:
    virtual ~VCompressionAlgorithm();

    virtual status_t CreateCompressingInputStream(VDataIO* input,
                                                  const VCompressionParameters* parameters,
                                                  VDataIO*& stream);
    virtual status_t CreateCompressingOutputStream(VDataIO* output,
                                                   const VCompressionParameters* parameters,
                                                   VDataIO*& stream);
    virtual status_t CreateDecompressingInputStream(VDataIO* input,
                                                    const VDecompressionParameters* parameters,
                                                    VDataIO*& stream);
    virtual status_t CreateDecompressingOutputStream(VDataIO* output,
                                                     const VDecompressionParameters* parameters,
                                                     VDataIO*& stream);
    virtual status_t CompressBuffer(const void* input, size_t inputSize, void* output,
                                    size_t outputSize, size_t& compressedSize,
                                    const VCompressionParameters* parameters = nullptr);
    virtual status_t DecompressBuffer(const void* input, size_t inputSize, void* output,
                                      size_t outputSize, size_t& uncompressedSize,
                                      const VDecompressionParameters* parameters = nullptr);

    class VAbstractStream;
    class VAbstractInputStream;
    class VAbstractOutputStream;
};

class VCompressionAlgorithm::VAbstractStream : public VDataIO
{
public:
    VAbstractStream();
    ~VAbstractStream() override;

    // Separate from the constructor because it can fail; create_decompressing_stream() runs it
    // before a caller sees the stream.
    status_t Init(size_t bufferSize);

protected:
    // Consumed and produced bytes are reported separately, because a conversion may use up only
    // part of the input or fill only part of the output.
    virtual status_t ProcessData(const void* input, size_t inputSize, void* output,
                                 size_t outputSize, size_t& bytesConsumed,
                                 size_t& bytesProduced) = 0;
    // Takes no input: it is for output the algorithm still holds back.
    virtual status_t FlushPendingData(void* buffer, size_t size, size_t& bytesProduced) = 0;

    uint8* fBuffer;
    size_t fBufferCapacity;
    size_t fBufferOffset;
    size_t fBufferSize;
};

// Overrides Read() alone, so Write() keeps the VDataIO default and answers
// STATUS_OPERATION_NOT_SUPPORTED.
class VCompressionAlgorithm::VAbstractInputStream : public VAbstractStream
{
public:
    explicit VAbstractInputStream(VDataIO* input);

    ssize_t Read(void* buffer, size_t size) override;

private:
    VDataIO* fInput;
    bool fEndOfInput;
    bool fNoMorePendingData;
};

// The opposite direction: Write() and Flush() are overridden, while Read() stays unsupported.
class VCompressionAlgorithm::VAbstractOutputStream : public VAbstractStream
{
public:
    explicit VAbstractOutputStream(VDataIO* output);

    ssize_t Write(const void* buffer, size_t size) override;
    status_t Flush() override;

private:
    VDataIO* fOutput;
};

// Sizes a new stream's buffer from the algorithm's own decompression
// parameters (4096 bytes without any).
template <typename Parameters>
static inline size_t decompression_buffer_size(const VDecompressionParameters* parameters)
{
    // The cast is not checked at run time, so a non-null argument must really be a `Parameters`
    // object. It is needed because BufferSize() comes from VCompressionBufferSize, which
    // VDecompressionParameters does not derive from. A null pointer stays null through the cast.
    const Parameters* own = static_cast<const Parameters*>(parameters);
    return own != nullptr ? own->BufferSize() : 4096;
}

// Creates and initialises a stream of one of the algorithms; a stream whose
// set-up failed is destroyed.
template <typename StreamType>
static inline status_t create_decompressing_stream(VDataIO* io, size_t bufferSize, VDataIO*& stream)
{
    // The nothrow form returns null when memory runs out, which the next test turns into a status.
    StreamType* newStream = new (std::nothrow) StreamType(io);
    if (newStream == nullptr)
        return STATUS_NO_MEMORY;
    status_t status = newStream->Init(bufferSize);
    if (status != STATUS_OK) {
        delete newStream;
        return status;
    }
    // Assigned only after Init() succeeded; on failure the caller's `stream` keeps its old value.
    stream = newStream;
    return STATUS_OK;
}

#endif
