// Sequential reads of a 64 MiB file through the OFS stream reader, against
// plain pread of the same number of bytes of the same image.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/ImageDevice.h"
#include "loader/file_systems/ofs/Directory.h"

namespace
{

const size_t kFileSize = 64 << 20;
const size_t kChunk = 1 << 20;

// Builds the image with orvia-mkofs, then keeps it open for the whole program. The stream is made
// on the volume and the volume on the device, which fixes the order of setup and teardown.
struct Fixture {
    std::string directory, image;
    ImageDevice* device = nullptr;
    OFS::Volume* volume = nullptr;
    OFS::Stream* stream = nullptr;
    off_t dataStart = 0;

    Fixture()
    {
        char pattern[] = "/tmp/ofs_read.XXXXXX";
        directory = mkdtemp(pattern);
        image = directory + "/image.ofs";
        std::string file = directory + "/tree/data.bin";
        char self[4096];
        ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
        self[length > 0 ? length : 0] = '\0';
        std::string tools = std::string(self).substr(0, std::string(self).rfind('/')) + "/..";
        std::string command = "mkdir -p " + directory + "/tree && head -c " +
                              std::to_string(kFileSize) + " /dev/urandom > " + file + " && " +
                              tools + "/orvia-mkofs -o " + image + " --block-size 4096 " +
                              directory + "/tree";
        if (system(command.c_str()) != 0) {
            fprintf(stderr, "ofs_read: cannot build the image\n");
            exit(1);
        }
        device = new ImageDevice(image.c_str());
        volume = new OFS::Volume(device);
        // Only the inode number is needed from this node: the stream is opened by that number, and
        // the reference from the lookup is given back right after.
        Node* node = volume->Root()->Lookup("data.bin", false);
        if (node == nullptr) {
            fprintf(stderr, "ofs_read: data.bin not found\n");
            exit(1);
        }
        stream = new OFS::Stream(*volume, (off_t)node->Inode());
        node->Release();
        // Byte offset in the image at which the file's first direct run begins. BM_Pread adds it
        // to its positions, so that it starts on the same data as the stream.
        dataStart = volume->ToOffset(volume->ToBlock(stream->data.direct[0]));
    }

    ~Fixture()
    {
        // The stream goes before the volume it reads from, and the volume before its device. The
        // device is reference counted, so it is released, not deleted.
        delete stream;
        delete volume;
        device->Release();
        system(("rm -rf " + directory).c_str());
    }
};

Fixture& fixture()
{
    // Built on the first call and shared by the benchmarks, so the 64 MiB image is made only once.
    static Fixture instance;
    return instance;
}

void BM_StreamReadAt(benchmark::State& state)
{
    Fixture& f = fixture();
    std::vector<uint8_t> buffer(kChunk);
    for (auto _ : state) {
        for (off_t position = 0; position < (off_t)kFileSize; position += kChunk) {
            // The call takes the wanted length and returns the length read in the same variable,
            // so it is set again for every chunk. A short read shows as a length other than
            // kChunk.
            size_t length = kChunk;
            if (f.stream->ReadAt(position, buffer.data(), &length) != STATUS_OK || length != kChunk)
                state.SkipWithError("read failed");
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_Pread(benchmark::State& state)
{
    Fixture& f = fixture();
    int fd = open(f.image.c_str(), O_RDONLY);
    std::vector<uint8_t> buffer(kChunk);
    for (auto _ : state) {
        // One iteration makes 64 reads of 1 MiB, the same pattern as in BM_StreamReadAt, so the
        // two rates can be compared directly.
        for (off_t position = 0; position < (off_t)kFileSize; position += kChunk) {
            if (pread(fd, buffer.data(), kChunk, f.dataStart + position) != (ssize_t)kChunk)
                state.SkipWithError("pread failed");
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
    close(fd);
}

// The plain read is registered on both sides of the stream read. If its two results differ, the
// machine or its page cache changed meanwhile, and the stream's figure is uncertain by about as
// much.
BENCHMARK(BM_Pread)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StreamReadAt)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Pread)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
