// orvia-mkofs: writes an OFS volume holding a directory tree.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "TargetExtent.h"
#include "ToolCommandLine.h"
#include "VolumeBuilder.h"
#include "host/ByteCount.h"
#include "host/PendingFile.h"

int main(int argc, char** argv)
{
    CLI::App app{"orvia-mkofs: write an OFS volume holding a directory tree"};
    mkofs::Options options;
    std::string size;
    app.add_option("-o,--output", options.output, "image file to write")->required();
    app.add_option("--size", size, "volume size in bytes (K, M, G suffixes); default: what fits");
    app.add_option("--block-size", options.blockSize, "block size")
        ->check(CLI::IsMember({1024, 2048, 4096, 8192}));
    app.add_option("--name", options.name, "volume name (at most 31 bytes)");
    app.add_option("--node-size", options.nodeSize, "B+tree node size")
        ->check(CLI::IsMember({512, 1024, 2048, 4096, 8192}));
    app.add_flag("--fragment", options.fragment,
                 "lay file data out in one-block runs with gaps between them");
    auto* offset = app.add_option(
        "--offset", options.offset,
        "write into the existing image at this byte offset: where a partition of its "
        "table starts (the partition's size is the default size), or, on an image "
        "without a table, a multiple of 512 (the rest of the image)");
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet, "no summary line");
    app.add_option("SOURCE_DIR", options.source, "directory tree to store")->required();
    tool_cli::set_up(app, "orvia-mkofs");
    if (std::optional<int> status = tool_cli::parse(app, "orvia-mkofs", argc, argv))
        return *status;

    options.intoExisting = offset->count() > 0;
    if (options.name.size() >= OFS_VOLUME_NAME_LENGTH) {
        fprintf(stderr, "orvia-mkofs: volume name longer than 31 bytes\n");
        return tool_cli::kExitUsage;
    }
    if (options.nodeSize > options.blockSize) {
        fprintf(stderr, "orvia-mkofs: node size %u is larger than the block size %u\n",
                options.nodeSize, options.blockSize);
        return tool_cli::kExitUsage;
    }

    try {
        uint64_t bytes = 0;
        if (!size.empty() && (!parse_byte_count(size, bytes) || bytes == 0))
            throw tool_cli::UsageError("--size " + size + ": not a size larger than 0");
        if (options.intoExisting)
            bytes = mkofs::target_extent(options.output, options.offset, bytes);

        mkofs::VolumeBuilder builder(options);
        builder.Scan();
        if (bytes != 0) {
            try {
                builder.Plan(bytes / options.blockSize);
            } catch (const mkofs::NoSpace&) {
                fprintf(stderr, "orvia-mkofs: %s does not fit in a volume of %llu bytes\n",
                        options.source.c_str(), (unsigned long long)bytes);
                return 1;
            }
        } else {
            for (uint64_t blocks = builder.EstimateBlocks();; blocks *= 2) {
                try {
                    builder.Plan(blocks);
                    break;
                } catch (const mkofs::NoSpace&) {
                }
            }
        }
        if (options.intoExisting) {
            int fd = open(options.output.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0)
                throw std::runtime_error(options.output + ": " + strerror(errno));
            std::unique_ptr<int, void (*)(int*)> closing(&fd, [](int* fd) { close(*fd); });
            builder.Write(fd);
        } else {
            host::PendingFile image(options.output);
            builder.Write(image.FD());
            image.Commit();
        }
        if (!quiet) {
            uint64_t written = builder.NumBlocks() * options.blockSize;
            printf("orvia-mkofs: wrote %s: OFS volume \"%s\" of %s (%llu blocks of %u bytes)",
                   options.output.c_str(), options.name.c_str(), human_byte_count(written).c_str(),
                   (unsigned long long)builder.NumBlocks(), options.blockSize);
            if (options.intoExisting)
                printf(" at offset %llu", (unsigned long long)options.offset);
            printf("\n");
        }
    } catch (const std::exception& error) {
        fprintf(stderr, "orvia-mkofs: %s\n", error.what());
        return tool_cli::exit_status_of(error);
    }
    return 0;
}
