// orvia-fpkg: creates package files and lists, shows, checks and extracts
// them through the loader's own reader.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "PackageContents.h"
#include "PackageWriter.h"

namespace
{

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// "name", "name=1.2" or "name=1.2:1.0" (compatible version after ':').
fpkg::Resolvable parse_resolvable(const std::string& text)
{
    fpkg::Resolvable resolvable;
    size_t equals = text.find('=');
    resolvable.name = text.substr(0, equals);
    if (equals != std::string::npos) {
        std::vector<std::string> versions = split(text.substr(equals + 1), ':');
        resolvable.hasVersion = true;
        resolvable.version = fpkg::parse_version(versions[0]);
        if (versions.size() > 1) {
            resolvable.hasCompatible = true;
            resolvable.compatible = fpkg::parse_version(versions[1]);
        }
    }
    return resolvable;
}

// "name" or "name OP version" with OP one of < <= == != >= >.
fpkg::ResolvableExpression parse_expression(const std::string& text)
{
    static const char* const kOperators[] = {"<=", ">=", "==", "!=", "<", ">"};
    static const uint32_t kCodes[] = {1, 4, 2, 3, 0, 5};
    fpkg::ResolvableExpression expression;
    for (size_t i = 0; i < 6; i++) {
        size_t at = text.find(kOperators[i]);
        if (at == std::string::npos)
            continue;
        expression.name = text.substr(0, text.find_last_not_of(' ', at - 1) + 1);
        expression.hasOperator = true;
        expression.op = kCodes[i];
        std::string version = text.substr(at + strlen(kOperators[i]));
        expression.version = fpkg::parse_version(version.substr(version.find_first_not_of(' ')));
        return expression;
    }
    expression.name = text;
    return expression;
}

// "path[:update-type][:directory]".
fpkg::WritableFile parse_writable_file(const std::string& text)
{
    std::vector<std::string> parts = split(text, ':');
    fpkg::WritableFile file;
    file.path = parts[0];
    for (size_t i = 1; i < parts.size(); i++) {
        if (parts[i] == "directory") {
            file.isDirectory = true;
        } else {
            file.hasUpdateType = true;
            file.updateType = (uint32_t)std::stoul(parts[i]);
        }
    }
    return file;
}

// "path[:template][:directory]".
fpkg::SettingsFile parse_settings_file(const std::string& text)
{
    std::vector<std::string> parts = split(text, ':');
    fpkg::SettingsFile file;
    file.path = parts[0];
    for (size_t i = 1; i < parts.size(); i++) {
        if (parts[i] == "directory")
            file.isDirectory = true;
        else
            file.templatePath = parts[i];
    }
    return file;
}

// "name[:real name[:home[:shell[:group,group...]]]]".
fpkg::User parse_user(const std::string& text)
{
    std::vector<std::string> parts = split(text, ':');
    fpkg::User user;
    user.name = parts[0];
    if (parts.size() > 1)
        user.realName = parts[1];
    if (parts.size() > 2)
        user.home = parts[2];
    if (parts.size() > 3)
        user.shell = parts[3];
    if (parts.size() > 4 && !parts[4].empty())
        user.groups = split(parts[4], ',');
    return user;
}

void fail(const std::string& message, int code = 1)
{
    std::cerr << message;
    if (!message.empty() && message.back() != '\n')
        std::cerr << '\n';
    throw CLI::RuntimeError(code);
}

fpkg::PackageContents load(const std::string& path)
{
    fpkg::PackageContents contents;
    if (!contents.Load(path))
        fail(path + ": " + contents.Error());
    return contents;
}

std::string mode_text(uint32_t mode)
{
    char type = S_ISDIR(mode) ? 'd' : S_ISLNK(mode) ? 'l' : '-';
    std::string text(1, type);
    const char* letters = "rwxrwxrwx";
    for (int i = 0; i < 9; i++)
        text += (mode & (0400 >> i)) ? letters[i] : '-';
    return text;
}

bool under(const std::string& path, const std::string& prefix)
{
    return prefix.empty() || path == prefix ||
           (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
            path[prefix.size()] == '/');
}

void add_create(CLI::App& app)
{
    auto* command = app.add_subcommand("create", "write a package of a directory tree");
    auto output = std::make_shared<std::string>();
    auto source = std::make_shared<std::string>();
    auto compression = std::make_shared<std::string>("zstd");
    auto options = std::make_shared<fpkg::WriterOptions>();
    auto info = std::make_shared<fpkg::PackageInfo>();
    auto version = std::make_shared<std::string>();
    auto raw = std::make_shared<std::map<std::string, std::vector<std::string>>>();
    auto architecture = std::make_shared<int64_t>(-1);
    auto flags = std::make_shared<int64_t>(-1);

    command->add_option("-o,--output", *output, "package file to write")->required();
    command->add_option("--compression", *compression, "heap compression")
        ->check(CLI::IsMember({"none", "zlib", "zstd"}));
    command->add_option("--level", options->level, "compression level");
    command->add_option("--name", info->name, "package name");
    command->add_option("--version", *version, "version: major.minor.micro~prerelease-revision");
    command->add_option("--summary", info->summary, "one-line summary");
    command->add_option("--description", info->description, "description");
    command->add_option("--vendor", info->vendor, "vendor");
    command->add_option("--packager", info->packager, "packager");
    command->add_option("--architecture", *architecture, "architecture number (0 to 10)");
    command->add_option("--flags", *flags, "package flags");
    command->add_option("--checksum", info->checksum, "checksum");
    command->add_option("--install-path", info->installPath, "install path");
    command->add_option("--base-package", info->basePackage, "base package");
    for (const char* name :
         {"copyright", "license", "url", "source-url", "replaces", "group", "post-install-script",
          "pre-uninstall-script", "provides", "requires", "supplements", "conflicts", "freshens",
          "global-writable-file", "user-settings-file", "user"}) {
        command->add_option(std::string("--") + name, (*raw)[name],
                            std::string("package ") + name + " (repeatable)");
    }
    command->add_option("SOURCE_DIR", *source, "directory to package")->required();

    command->callback([=]() {
        static const std::map<std::string, uint16_t> kCompressions = {
            {"none", 0}, {"zlib", 1}, {"zstd", 2}};
        options->compression = kCompressions.at(*compression);
        try {
            if (!version->empty()) {
                info->hasVersion = true;
                info->version = fpkg::parse_version(*version);
            }
            if (*architecture >= 0) {
                info->hasArchitecture = true;
                info->architecture = (uint64_t)*architecture;
            }
            if (*flags >= 0) {
                info->hasFlags = true;
                info->flags = (uint64_t)*flags;
            }
            auto& r = *raw;
            info->copyrights = r["copyright"];
            info->licenses = r["license"];
            info->urls = r["url"];
            info->sourceUrls = r["source-url"];
            info->replaces = r["replaces"];
            info->groups = r["group"];
            info->postInstallScripts = r["post-install-script"];
            info->preUninstallScripts = r["pre-uninstall-script"];
            for (const std::string& text : r["provides"])
                info->provides.push_back(parse_resolvable(text));
            const char* kinds[] = {"requires", "supplements", "conflicts", "freshens"};
            for (int kind = 0; kind < 4; kind++) {
                for (const std::string& text : r[kinds[kind]])
                    info->expressions[kind].push_back(parse_expression(text));
            }
            for (const std::string& text : r["global-writable-file"])
                info->writableFiles.push_back(parse_writable_file(text));
            for (const std::string& text : r["user-settings-file"])
                info->settingsFiles.push_back(parse_settings_file(text));
            for (const std::string& text : r["user"])
                info->users.push_back(parse_user(text));
            fpkg::write_package(*output, *source, *info, *options);
        } catch (const std::exception& error) {
            fail(std::string("orvia-fpkg: ") + error.what());
        }
    });
}

void add_list(CLI::App& app)
{
    auto* command = app.add_subcommand("list", "list the entries of a package");
    auto file = std::make_shared<std::string>();
    auto prefix = std::make_shared<std::string>();
    command->add_option("FILE", *file, "package file")->required();
    command->add_option("PATH", *prefix, "only entries at or below this path");
    command->callback([=]() {
        fpkg::PackageContents contents = load(*file);
        for (const fpkg::ContentEntry& entry : contents.Entries()) {
            if (!under(entry.path, *prefix))
                continue;
            std::cout << mode_text(entry.mode) << ' ' << std::setw(10) << entry.data.Size() << ' '
                      << entry.path;
            if (S_ISLNK(entry.mode))
                std::cout << " -> " << entry.linkTarget;
            std::cout << '\n';
        }
    });
}

const fpkg::ContentEntry& find_entry(const fpkg::PackageContents& contents, const std::string& path)
{
    for (const fpkg::ContentEntry& entry : contents.Entries()) {
        if (entry.path == path)
            return entry;
    }
    fail("orvia-fpkg: no entry \"" + path + "\" in the package");
    throw CLI::RuntimeError(1);
}

void add_cat(CLI::App& app)
{
    auto* command = app.add_subcommand("cat", "write a file of a package to standard output");
    auto file = std::make_shared<std::string>();
    auto path = std::make_shared<std::string>();
    command->add_option("FILE", *file, "package file")->required();
    command->add_option("PATH", *path, "entry path")->required();
    command->callback([=]() {
        fpkg::PackageContents contents = load(*file);
        const fpkg::ContentEntry& entry = find_entry(contents, *path);
        std::vector<uint8_t> data;
        if (!contents.ReadData(entry, data))
            fail(*file + ": " + contents.Error());
        std::cout.write((const char*)data.data(), (std::streamsize)data.size());
    });
}

void add_info(CLI::App& app)
{
    auto* command = app.add_subcommand("info", "describe a package");
    auto file = std::make_shared<std::string>();
    command->add_option("FILE", *file, "package file")->required();
    command->callback([=]() {
        using VPackageKit::VFPKG::fpkg_from_big_endian;
        fpkg::PackageContents contents = load(*file);
        const auto& header = contents.Header();
        static const char* const kCompressions[] = {"none", "zlib", "zstd"};
        uint64_t uncompressed = fpkg_from_big_endian(header.heap_size_uncompressed);
        std::cout << "format: " << fpkg_from_big_endian(header.version) << '.'
                  << fpkg_from_big_endian(header.minor_version) << '\n'
                  << "total size: " << fpkg_from_big_endian(header.total_size) << '\n'
                  << "compression: " << kCompressions[fpkg_from_big_endian(header.heap_compression)]
                  << '\n'
                  << "heap size compressed: " << fpkg_from_big_endian(header.heap_size_compressed)
                  << '\n'
                  << "heap size uncompressed: " << uncompressed << '\n'
                  << "chunks: " << (uncompressed + 65535) / 65536 << '\n'
                  << "TOC size: " << fpkg_from_big_endian(header.toc_length) << '\n'
                  << "package attributes size: " << fpkg_from_big_endian(header.attributes_length)
                  << '\n'
                  << "entries: " << contents.Entries().size() << '\n';
        for (const std::string& attribute : contents.Attributes())
            std::cout << attribute << '\n';
    });
}

void add_extract(CLI::App& app)
{
    auto* command = app.add_subcommand("extract", "write the tree of a package to a directory");
    auto file = std::make_shared<std::string>();
    auto directory = std::make_shared<std::string>();
    command->add_option("FILE", *file, "package file")->required();
    command->add_option("DIR", *directory, "target directory")->required();
    command->callback([=]() {
        fpkg::PackageContents contents = load(*file);
        ::mkdir(directory->c_str(), 0755);
        // Directory times and permissions are set last, deepest first, so
        // that writing their contents does not undo them.
        std::vector<const fpkg::ContentEntry*> directories;
        for (const fpkg::ContentEntry& entry : contents.Entries()) {
            std::string target = *directory + "/" + entry.path;
            if (S_ISDIR(entry.mode)) {
                if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST)
                    fail("orvia-fpkg: cannot create \"" + target + "\"");
                directories.push_back(&entry);
                continue;
            }
            if (S_ISLNK(entry.mode)) {
                if (::symlink(entry.linkTarget.c_str(), target.c_str()) != 0)
                    fail("orvia-fpkg: cannot create link \"" + target + "\"");
                continue;
            }
            std::vector<uint8_t> data;
            if (!contents.ReadData(entry, data))
                fail(*file + ": " + contents.Error());
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            out.write((const char*)data.data(), (std::streamsize)data.size());
            if (!out)
                fail("orvia-fpkg: cannot write \"" + target + "\"");
            out.close();
            ::chmod(target.c_str(), entry.mode & 07777);
            struct timespec times[2] = {{entry.mtime, entry.mtimeNanos},
                                        {entry.mtime, entry.mtimeNanos}};
            ::utimensat(AT_FDCWD, target.c_str(), times, 0);
        }
        for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
            std::string target = *directory + "/" + (*it)->path;
            ::chmod(target.c_str(), (*it)->mode & 07777);
            struct timespec times[2] = {{(*it)->mtime, (*it)->mtimeNanos},
                                        {(*it)->mtime, (*it)->mtimeNanos}};
            ::utimensat(AT_FDCWD, target.c_str(), times, 0);
        }
    });
}

void add_verify(CLI::App& app)
{
    auto* command = app.add_subcommand("verify", "read every entry and every byte of a package");
    auto file = std::make_shared<std::string>();
    command->add_option("FILE", *file, "package file")->required();
    command->callback([=]() {
        fpkg::PackageContents contents = load(*file);
        uint64_t bytes = 0;
        for (const fpkg::ContentEntry& entry : contents.Entries()) {
            std::vector<uint8_t> data;
            if (!contents.ReadData(entry, data))
                fail(*file + ": " + contents.Error());
            bytes += data.size();
        }
        std::cout << *file << ": OK, " << contents.Entries().size() << " entries, " << bytes
                  << " bytes\n";
    });
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"orvia-fpkg: create, list, show, check and extract package files"};
    app.require_subcommand(1);
    add_create(app);
    add_list(app);
    add_cat(app);
    add_info(app);
    add_extract(app);
    add_verify(app);
    CLI11_PARSE(app, argc, argv);
    return 0;
}
