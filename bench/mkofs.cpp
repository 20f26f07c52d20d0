// Whole runs of orvia-mkofs: a tree of 20,000 small files in 50 directories,
// and one 20 MiB file laid out in one-block runs (--fragment).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

struct Fixture {
    std::string directory, tool;

    Fixture()
    {
        char pattern[] = "/tmp/mkofs_bench.XXXXXX";
        directory = mkdtemp(pattern);
        char self[4096];
        ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
        self[length > 0 ? length : 0] = '\0';
        tool = std::string(self).substr(0, std::string(self).rfind('/')) + "/../orvia-mkofs";
        // Each directory gets 400 files, with sizes from 0 to 299 bytes. File 1234, for example,
        // goes to d34 and holds 34 bytes, while files 0, 300, 600 and so on are empty.
        for (int i = 0; i < 20000; i++) {
            std::string parent = directory + "/small/d" + std::to_string(i % 50);
            // Does nothing when the directory is already there, so it can be called for every
            // file.
            std::filesystem::create_directories(parent);
            std::ofstream(parent + "/f" + std::to_string(i)) << std::string(i % 300, 'x');
        }
        std::filesystem::create_directories(directory + "/large");
        std::ofstream(directory + "/large/data.bin") << std::string(20 << 20, 'y');
    }

    ~Fixture() { std::filesystem::remove_all(directory); }

    bool Make(const std::string& options, const std::string& tree) const
    {
        // The shell splits this line at spaces, which lets one options string carry several
        // arguments and an empty one add none.
        std::string command =
            tool + " -o " + directory + "/image.ofs " + options + " " + directory + "/" + tree;
        return system(command.c_str()) == 0;
    }
};

const Fixture& fixture()
{
    static Fixture sFixture;
    return sFixture;
}

void run(benchmark::State& state, const std::string& options, const std::string& tree)
{
    for (auto _ : state) {
        if (!fixture().Make(options, tree)) {
            state.SkipWithError("orvia-mkofs failed");
            break;
        }
    }
}

void BM_SmallFiles(benchmark::State& state)
{
    run(state, "", "small");
}
// Measured by wall time because the tool runs in a child process.
BENCHMARK(BM_SmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LargeFileFragmented(benchmark::State& state)
{
    // With blocks of 1024 bytes the 20 MiB file takes 20480 blocks, and so as many runs for the
    // tool to record.
    run(state, "--block-size 1024 --fragment", "large");
}
BENCHMARK(BM_LargeFileFragmented)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
