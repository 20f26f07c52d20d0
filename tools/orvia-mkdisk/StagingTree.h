// The tree a writer (orvia-fpkg, orvia-mkofs) is given, put together from the
// user's files without copying them: hard links to the files (a copy only
// where a link is not possible), links and directories recreated with their
// modes and times.
#ifndef ORVIA_MKDISK_STAGING_TREE_H
#define ORVIA_MKDISK_STAGING_TREE_H

#include <set>
#include <string>

namespace mkdisk
{

class StagingTree
{
public:
    // Creates the (new) directory `root`.
    explicit StagingTree(const std::string& root);

    const std::string& Root() const { return fRoot; }

    // Puts everything below the directory `source` at `path` ("" for the
    // root), except the entries of `source` named in `skip`. Entries already
    // there are replaced.
    void AddTree(const std::string& source, const std::string& path,
                 const std::set<std::string>& skip = {});
    // Puts the regular file `source` at `path`, creating the directories on
    // the way; an entry already there is replaced.
    void AddFile(const std::string& source, const std::string& path);
    void WriteFile(const std::string& path, const std::string& contents);
    // Makes room for a file that a writer creates at `path`: the directories
    // on the way exist, an entry there is gone (a writer must never truncate
    // a link to the user's file). Returns the full path.
    std::string NewFile(const std::string& path);
    // Creates `path` and the directories on the way; returns its full path.
    std::string MakeDirectory(const std::string& path);

private:
    void _AddEntry(const std::string& source, const std::string& target);
    void _Replace(const std::string& target);

    std::string fRoot;
};

} // namespace mkdisk

#endif
