#include "VolumeTree.h"

#include <sys/stat.h>

#include <iostream>
#include <map>
#include <sstream>

#include "Error.h"
#include "Programs.h"
#include "StagingTree.h"

namespace mkdisk
{

namespace
{

// Paths of an installation, relative to the volume or the system directory.
const char* const kKernelPath = "kernel_x86_64";
const char* const kModulesPath = "add-ons/kernel";
const char* const kDriverSettingsPath = "home/config/settings/kernel/drivers";
const char* const kPackagesPath = "system/packages";
const char* const kAdministrativePath = "system/packages/administrative";
const char* const kActivatedPackages = "activated-packages";
const char* const kSystemPackage = "orvia.fpkg";
const char* const kSystemPackageName = "orvia";

// Trailing slashes are ignored: "a/b/" gives "b". An empty path or one of slashes only comes back
// unchanged.
std::string base_name(const std::string& path)
{
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos)
        return path;
    size_t slash = path.rfind('/', end);
    return path.substr(slash == std::string::npos ? 0 : slash + 1,
                       end - (slash == std::string::npos ? 0 : slash + 1) + 1);
}

// Follows links, so a link to a directory counts; a path that cannot be examined counts as no
// directory.
bool is_directory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The system files: the kernel and the modules given, over those of the tree.
void add_system_files(const Options& options, StagingTree& stage, const std::string& system)
{
    // `system` is empty when the stage's root is itself the system directory, as it is for the
    // package.
    std::string prefix = system.empty() ? "" : system + "/";
    if (!options.kernel.empty())
        stage.AddFile(options.kernel, prefix + kKernelPath);
    for (const PlacedFile& module : options.modules)
        stage.AddFile(module.file,
                      prefix + kModulesPath + "/" + module.place + "/" + base_name(module.file));
}

void create_package(const Options& options, const std::string& source, const std::string& output,
                    const std::string& scratch)
{
    run_checked("writing the package " + base_name(output), find_sibling("orvia-fpkg"),
                {"create", "--quiet", "-o", output, "--compression", options.compression,
                 std::string("--name=") + kSystemPackageName, source},
                scratch);
}

// Whether the name is one the loader takes a state's system package by.
bool is_system_package(const std::string& name)
{
    return name == kSystemPackage || (name.size() > 11 && name.compare(0, 6, "orvia-") == 0 &&
                                      name.compare(name.size() - 5, 5, ".fpkg") == 0);
}

// Whether the package holds a kernel file where the loader looks for one.
bool package_has_kernel(const std::string& package, const std::string& scratch)
{
    std::istringstream lines(run_checked("listing the package " + package,
                                         find_sibling("orvia-fpkg"), {"list", package}, scratch));
    std::string line;
    while (std::getline(lines, line)) {
        size_t name = line.rfind(' ');
        if (line[0] == '-' && name != std::string::npos &&
            (line.compare(name + 1, std::string::npos, "kernel_x86") == 0 ||
             line.compare(name + 1, std::string::npos, kKernelPath) == 0))
            return true;
    }
    return false;
}

// The old states: each a directory in "administrative" with its package
// files and the list of them. A state whose system package holds no kernel
// is listed by the boot menu but cannot boot: said, not refused, as such a
// state can be what a test wants.
void add_old_states(const Options& options, StagingTree& volume, const std::string& scratch)
{
    std::map<std::string, std::string> lists;
    for (const PlacedFile& state : options.oldStates) {
        std::string name = is_directory(state.file) ? kSystemPackage : base_name(state.file);
        if (name == kActivatedPackages)
            throw Error(state.file + ": a package of a state cannot be named " +
                        kActivatedPackages);
        std::string path = kAdministrativePath + std::string("/") + state.place + "/" + name;
        std::string package = state.file;
        if (is_directory(state.file)) {
            package = volume.NewFile(path);
            create_package(options, state.file, package, scratch);
        } else {
            volume.AddFile(state.file, path);
        }
        if (is_system_package(name) && !package_has_kernel(package, scratch))
            std::cerr << "orvia-mkdisk: warning: the package state " << state.place
                      << " has no kernel (kernel_x86 or kernel_x86_64 at the top of its system "
                         "package "
                      << state.file << "): the boot menu lists it, but it cannot boot\n";
        lists[state.place] += name + "\n";
    }
    for (const auto& [place, list] : lists)
        volume.WriteFile(kAdministrativePath + std::string("/") + place + "/" + kActivatedPackages,
                         list);
}

} // namespace

std::string build_volume_tree(const Options& options, const std::string& scratch)
{
    // StagingTree makes these directories itself, so `scratch` must exist and must not yet hold a
    // "volume". The returned path lies inside it and is good only as long as `scratch` is kept.
    StagingTree volume(scratch + "/volume");
    std::string treeSystem = options.tree + "/system";
    bool treeHasSystem = !options.tree.empty() && is_directory(treeSystem);

    if (options.plain) {
        if (!options.tree.empty())
            volume.AddTree(options.tree, "");
        // A "system" of the tree (a link too) stays as it is unless files
        // are added to it.
        struct stat st;
        // lstat sees a link as present even if it dangles; MakeDirectory would replace it with a
        // directory.
        if (lstat((volume.Root() + "/system").c_str(), &st) != 0)
            volume.MakeDirectory("system");
        add_system_files(options, volume, "system");
    } else {
        // The package holds the system directory but for what stays plain
        // beside it: the packages themselves and the settings that block
        // entries of them.
        StagingTree package(scratch + "/package");
        // "system" is left out here because its contents are split between the package and the
        // volume below.
        if (!options.tree.empty())
            volume.AddTree(options.tree, "", {"system"});
        if (treeHasSystem) {
            package.AddTree(treeSystem, "", {"packages", "settings"});
            for (const char* plain : {"packages", "settings"}) {
                if (is_directory(treeSystem + "/" + plain))
                    volume.AddTree(treeSystem + "/" + plain, std::string("system/") + plain);
            }
        }
        // Comes after the tree, so that a given kernel or module replaces the tree's, and before
        // create_package, which reads the finished directory.
        add_system_files(options, package, "");
        volume.MakeDirectory(kAdministrativePath);
        create_package(options, package.Root(),
                       volume.NewFile(kPackagesPath + std::string("/") + kSystemPackage), scratch);
        // Names the new package as the only active one, replacing a list that came with the tree.
        volume.WriteFile(kAdministrativePath + std::string("/") + kActivatedPackages,
                         kSystemPackage + std::string("\n"));
        add_old_states(options, volume, scratch);
    }
    // Added after the tree, so a given settings file replaces one of the same name there.
    for (const PlacedFile& settings : options.settings)
        volume.AddFile(settings.file, kDriverSettingsPath + std::string("/") + settings.place);
    return volume.Root();
}

} // namespace mkdisk
