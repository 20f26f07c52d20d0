// Whole runs of orvia-mkdisk: a small packaged installation (a kernel, a
// few modules, a settings file) on the disk kinds the tests make.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// POSIX leaves it to the program to declare this variable. Make() hands it to posix_spawn() so
// that the tool runs in the benchmark's own environment.
extern char** environ;

namespace
{

struct Fixture {
    std::string directory, tools;

    Fixture()
    {
        char pattern[] = "/tmp/mkdisk_bench.XXXXXX";
        directory = mkdtemp(pattern);
        char self[4096];
        ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
        self[length > 0 ? length : 0] = '\0';
        tools = std::string(self).substr(0, std::string(self).rfind('/')) + "/..";
        std::string tree = directory + "/tree/system/add-ons/kernel/boot";
        std::string command = "mkdir -p " + tree + " && head -c 2000000 /dev/urandom > " +
                              directory + "/tree/system/kernel_x86_64 && for m in a b c d; do " +
                              "head -c 100000 /dev/urandom > " + tree + "/$m; done && " +
                              "{ printf MZ; head -c 58 /dev/zero; printf "
                              "'\\100\\000\\000\\000PE\\000\\000\\144\\206'; "
                              "head -c 500000 /dev/urandom; } > " +
                              directory + "/loader.efi && " + "echo 'disable_smp true' > " +
                              directory + "/safemode";
        if (system(command.c_str()) != 0) {
            fprintf(stderr, "mkdisk: cannot build the tree\n");
            exit(1);
        }
    }

    ~Fixture() { system(("rm -rf " + directory).c_str()); }

    bool Make(const std::vector<std::string>& extra) const
    {
        std::vector<std::string> arguments = {tools + "/orvia-mkdisk",
                                              "-o",
                                              directory + "/disk.img",
                                              "--loader",
                                              directory + "/loader.efi",
                                              "--settings",
                                              "safemode=" + directory + "/safemode"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(directory + "/tree");
        // These pointers refer to the strings inside arguments, so that vector must not change
        // once this loop has begun. The null entry after them ends the list.
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid;
        int status;
        // The order matters: pid is set only by a successful spawn, and the exit code is
        // meaningful only if the child exited. A tool killed by a signal therefore counts as
        // failed.
        return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 &&
               waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

const Fixture& fixture()
{
    static Fixture sFixture;
    return sFixture;
}

void run(benchmark::State& state, const std::vector<std::string>& options)
{
    for (auto _ : state) {
        if (!fixture().Make(options)) {
            // SkipWithError() only marks the run as failed; leaving the loop is up to the caller.
            state.SkipWithError("orvia-mkdisk failed");
            break;
        }
    }
}

void BM_PackagedGpt512(benchmark::State& state)
{
    run(state, {});
}
// The work happens in a child process, whose time the CPU clock of this process would miss, so
// wall time is what counts.
BENCHMARK(BM_PackagedGpt512)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainMbr512(benchmark::State& state)
{
    run(state, {"--plain", "--table", "mbr"});
}
BENCHMARK(BM_PlainMbr512)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PackagedGpt4096(benchmark::State& state)
{
    run(state, {"--sector-size", "4096"});
}
BENCHMARK(BM_PackagedGpt4096)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
