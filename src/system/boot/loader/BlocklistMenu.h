// Check-box menus over the boot volume's system directory: marking an entry
// puts its path into the path blocklist, unmarking takes it out again.
#ifndef LOADER_BLOCKLIST_MENU_H
#define LOADER_BLOCKLIST_MENU_H

#include "loader/menu.h"

class BlockedPath;
class BootVolume;
class Node;
class PathBlocklist;

class BlocklistMenuItem : public MenuItem
{
public:
    BlocklistMenuItem(const char* label, Node* node, Menu* subMenu);
    ~BlocklistMenuItem() override;

    // The path relative to the system directory.
    bool GetPath(BlockedPath& path) const;
    void SetMarked(bool marked) override;

    // Directories first, then by label regardless of case.
    static bool Less(const MenuItem* a, const MenuItem* b);

    bool IsDirectoryItem() const;

private:
    Node* fNode;
    // A marked directory's submenu is detached from the item, but kept.
    Menu* fSubMenu;
};

class BlocklistMenu : public Menu
{
public:
    static const char* const kDefaultMenuTitle;

    explicit BlocklistMenu(Node* directory);
    ~BlocklistMenu() override;

    void Entered() override;
    void Exited() override;

protected:
    void _SetDirectory(Node* directory);
    void _DeleteItems();

private:
    static MenuItem* _CreateItem(Node* node);

    Node* fDirectory;
};

class BlocklistRootMenu : public BlocklistMenu
{
public:
    BlocklistRootMenu();
    ~BlocklistRootMenu() override;

    void Entered() override;
    void Exited() override;
};

// Set by the boot menu before any of these menus runs.
extern PathBlocklist* sPathBlocklist;
extern BootVolume* sBootVolume;
extern BlocklistRootMenu* sBlocklistRootMenu;

#endif
