// put: writes standard input into a file on a disk image through the
// loader's own file creation and writing, the way the loader saves its log.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "host/HostVolumes.h"
#include "images.h"
#include "loader/RootFileSystem.h"
#include "loader/file_systems/fat/Names.h"

namespace orvia_boot
{
namespace
{

// A name the loader's FAT code can create: a plain upper-case 8.3 name.
bool is_short_name(const std::string& name)
{
    FATFS::dir_entry entry;
    return FATFS::string_to_short_name(name.c_str(), entry) == STATUS_OK;
}

std::vector<unsigned char> read_input()
{
    std::vector<unsigned char> data;
    unsigned char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), stdin)) > 0)
        data.insert(data.end(), buffer, buffer + got);
    return data;
}

void put(const ImagePathArguments& args)
{
    host::VolumeOptions options = args.volume;
    options.writable = true;
    open_images(args.Images(), options);

    const std::string& path = args.Path();
    std::vector<unsigned char> data = read_input();
    int fd = boot::open_from(gRoot, path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 && !is_short_name(path.substr(path.rfind('/') + 1)))
        fail(path, "FAT writing takes plain upper-case 8.3 names (such as SYSLOG00.TXT) for new "
                   "files");
    if (fd < 0)
        fail(path, boot::strerror(fd));
    struct stat st = {};
    boot::fstat(fd, &st);
    // The loader can grow files but not shorten them.
    if (st.st_size > (off_t)data.size()) {
        boot::close(fd);
        fail(path, "the file is longer than the new data and cannot be shortened");
    }
    size_t done = 0;
    while (done < data.size()) {
        ssize_t written = boot::write(fd, data.data() + done, data.size() - done);
        if (written <= 0) {
            boot::close(fd);
            fail(path, boot::strerror(written < 0 ? errno : STATUS_ERROR));
        }
        done += (size_t)written;
    }
    boot::close(fd);
}

RegisterCommand sPut([](CLI::App& app) {
    add_image_path_command(
        app, "put", "create or overwrite a file with standard input (FAT32 volumes)", put, false);
});

} // namespace
} // namespace orvia_boot
