// What mounting a tar boot image costs: raw inflation of an 8 MiB archive
// into one region, against the CRC-32 over the result that the gzip trailer
// is checked with.
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <random>
#include <vector>

namespace
{

const size_t kArchiveSize = 8 << 20;

// Text-like bytes with some noise, about as compressible as boot files.
std::vector<uint8_t> make_content()
{
    std::vector<uint8_t> content(kArchiveSize);
    // A fixed seed, so that every run inflates the same archive.
    std::mt19937 random(7);
    const char* words[] = {"kernel ", "add-ons ", "0x60000 ", "driver\n", "boot ", "; "};
    size_t i = 0;
    while (i < content.size()) {
        if (random() % 8 == 0) {
            content[i++] = (uint8_t)random();
            continue;
        }
        for (const char* c = words[random() % 6]; *c != '\0' && i < content.size(); c++)
            content[i++] = (uint8_t)*c;
    }
    return content;
}

std::vector<uint8_t> raw_deflate(const std::vector<uint8_t>& content)
{
    z_stream stream = {};
    // Negative window bits select a raw deflate stream with no header or trailer. BM_RawInflate
    // has to pass the same -15 to read it.
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the settings of the stream, so it is asked for after the
    // initialisation. With that much room a single deflate() call can finish the stream.
    std::vector<uint8_t> out(deflateBound(&stream, content.size()));
    stream.next_in = const_cast<uint8_t*>(content.data());
    stream.avail_in = (uInt)content.size();
    stream.next_out = out.data();
    stream.avail_out = (uInt)out.size();
    deflate(&stream, Z_FINISH);
    // Cuts the buffer from the upper bound down to the bytes really written.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

const std::vector<uint8_t>& content()
{
    static const std::vector<uint8_t> data = make_content();
    return data;
}

void BM_RawInflate(benchmark::State& state)
{
    // Compressed once, before the timed loop, and kept for later calls of this function.
    static const std::vector<uint8_t> compressed = raw_deflate(content());
    // This is 9 MiB, 1 MiB more than the archive, so inflate() does not run out of room before it
    // sees the end of the stream.
    std::vector<uint8_t> region(0x900000);
    for (auto _ : state) {
        // The stream is set up and torn down in every iteration, so the time includes what zlib
        // spends on its state.
        z_stream stream = {};
        inflateInit2(&stream, -15);
        stream.next_in = const_cast<uint8_t*>(compressed.data());
        stream.avail_in = (uInt)compressed.size();
        stream.next_out = region.data();
        stream.avail_out = (uInt)region.size();
        // All input and enough output room are there from the start, so one call must reach the
        // end. Any other result, even Z_OK, means the archive is incomplete.
        if (inflate(&stream, Z_SYNC_FLUSH) != Z_STREAM_END)
            state.SkipWithError("inflate failed");
        inflateEnd(&stream);
        benchmark::DoNotOptimize(region.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kArchiveSize);
}
BENCHMARK(BM_RawInflate)->Unit(benchmark::kMillisecond);

void BM_Crc32OfTheInflatedArchive(benchmark::State& state)
{
    const std::vector<uint8_t>& data = content();
    // The inner call with a null buffer returns the initial CRC value, from which the outer one
    // continues.
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(crc32(0, nullptr, 0), data.data(), (uInt)data.size()));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kArchiveSize);
}
BENCHMARK(BM_Crc32OfTheInflatedArchive)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
