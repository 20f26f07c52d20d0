/*
 * Builds check-box menus from the directories of the boot volume and keeps the path blocklist in
 * step with the marks. Entering a menu reads its directory afresh and creates an item for each
 * node, with a nested menu for a directory; leaving it deletes the items again. The marks
 * therefore live in sPathBlocklist, not in the items, and are restored from there on the next
 * entry. An item finds its path by walking up through its menus to sBlocklistRootMenu, so it must
 * be added to a menu before the path is asked for. The root menu picks its directory from
 * sBootVolume each time it is entered.
 */
#include "loader/BlocklistMenu.h"

#include <new>
#include <stdlib.h>
#include <string.h>

#include "loader/BootVolume.h"
#include "loader/PathBlocklist.h"
#include "loader/vfs.h"

// The node type of a directory (S_IFDIR).
static const int32 kDirectoryType = 0x4000;

PathBlocklist* sPathBlocklist = nullptr;
BootVolume* sBootVolume = nullptr;
BlocklistRootMenu* sBlocklistRootMenu = nullptr;

const char* const BlocklistMenu::kDefaultMenuTitle = "Mark the components to disable";

// The item holds its own reference to the node, so the caller may release its own afterwards. It
// also takes over `subMenu`, which may be null.
BlocklistMenuItem::BlocklistMenuItem(const char* label, Node* node, Menu* subMenu)
    : MenuItem(label, subMenu), fNode(node), fSubMenu(subMenu)
{
    fNode->Acquire();
    SetType(ITEM_MARKABLE);
}

BlocklistMenuItem::~BlocklistMenuItem()
{
    fNode->Release();
    // Attached again so that the base destructor deletes it either way.
    SetSubmenu(fSubMenu);
}

bool BlocklistMenuItem::IsDirectoryItem() const
{
    return fNode->Type() == kDirectoryType;
}

bool BlocklistMenuItem::GetPath(BlockedPath& path) const
{
    Menu* menu = Supermenu();
    // The root menu ends the walk even if an item opened it, because that item is not part of the
    // path and must not be cast to BlocklistMenuItem.
    if (menu == nullptr || menu == sBlocklistRootMenu || menu->SuperItem() == nullptr)
        return path.SetTo(Label());

    const BlocklistMenuItem* parent = static_cast<const BlocklistMenuItem*>(menu->SuperItem());
    // The recursion reaches the outermost item first, which sets the path; each deeper label is
    // then appended on the way back.
    return parent->GetPath(path) && path.Append(Label());
}

void BlocklistMenuItem::SetMarked(bool marked)
{
    // An unchanged mark leaves the blocklist alone, so a path is not added or removed twice in a
    // row.
    if (marked == IsMarked())
        return;

    // A marked directory is switched off as a whole: Enter toggles it
    // instead of opening it.
    if (IsDirectoryItem())
        SetSubmenu(marked ? nullptr : fSubMenu);

    BlockedPath path;
    if (GetPath(path)) {
        if (marked)
            sPathBlocklist->Add(path.Path());
        else
            sPathBlocklist->Remove(path.Path());
    }

    MenuItem::SetMarked(marked);
}

// Both items must be BlocklistMenuItems, as the casts are unchecked. Sorting therefore has to
// happen before the separator and the return item are added.
bool BlocklistMenuItem::Less(const MenuItem* a, const MenuItem* b)
{
    const BlocklistMenuItem* first = static_cast<const BlocklistMenuItem*>(a);
    const BlocklistMenuItem* second = static_cast<const BlocklistMenuItem*>(b);
    bool firstIsDirectory = first->IsDirectoryItem();
    if (firstIsDirectory != second->IsDirectoryItem())
        return firstIsDirectory;
    return strcasecmp(first->Label(), second->Label()) < 0;
}

BlocklistMenu::BlocklistMenu(Node* directory)
    : Menu(MENU_STANDARD, kDefaultMenuTitle), fDirectory(nullptr)
{
    _SetDirectory(directory);
}

BlocklistMenu::~BlocklistMenu()
{
    _SetDirectory(nullptr);
}

void BlocklistMenu::_SetDirectory(Node* directory)
{
    // The new directory is acquired before the old one is released, so setting the same one again
    // cannot drop its last reference.
    if (directory != nullptr)
        directory->Acquire();
    if (fDirectory != nullptr)
        fDirectory->Release();
    fDirectory = directory;
}

void BlocklistMenu::_DeleteItems()
{
    while (MenuItem* item = RemoveItemAt(0))
        delete item;
}

// Returns null when the name cannot be read or the item cannot be created. The caller keeps its
// own reference to `node` in either case.
MenuItem* BlocklistMenu::_CreateItem(Node* node)
{
    char name[256];
    if (node->GetName(name, sizeof(name)) != STATUS_OK)
        return nullptr;

    BlocklistMenu* subMenu = nullptr;
    if (node->Type() == kDirectoryType) {
        // The slash becomes part of the label, and so of the path that GetPath() builds from it.
        strlcat(name, "/", sizeof(name));
        subMenu = new (std::nothrow) BlocklistMenu(node);
    }

    BlocklistMenuItem* item = new (std::nothrow) BlocklistMenuItem(name, node, subMenu);
    if (item == nullptr) {
        // No item owns the submenu yet, so it has to be deleted here; once the item exists,
        // deleting the item takes the submenu along.
        delete subMenu;
        return nullptr;
    }
    // An item without a label cannot be sorted or shown.
    if (item->Label() == nullptr) {
        delete item;
        return nullptr;
    }
    return item;
}

void BlocklistMenu::Entered()
{
    _DeleteItems();

    if (fDirectory != nullptr) {
        void* cookie;
        if (fDirectory->Open(&cookie, O_RDONLY) == STATUS_OK) {
            Directory* directory = static_cast<Directory*>(fDirectory);
            Node* node;
            while (directory->GetNextNode(cookie, &node) == STATUS_OK) {
                MenuItem* item = _CreateItem(node);
                // The item has acquired the node for itself, so the reference from GetNextNode()
                // is given back whether or not an item was made.
                node->Release();
                if (item == nullptr)
                    break;
                // Has to come before GetPath(), which needs the item's menu to find the parent
                // directories.
                AddItem(item);

                // The mark comes from the list; the list stays as it is.
                BlockedPath path;
                if (static_cast<BlocklistMenuItem*>(item)->GetPath(path) &&
                    sPathBlocklist->Contains(path.Path())) {
                    item->SetSubmenu(nullptr);
                    // The base version is called on purpose: the overriding one would add the path
                    // to the blocklist again.
                    item->MenuItem::SetMarked(true);
                }
            }
            fDirectory->Close(cookie);
            SortItems(&BlocklistMenuItem::Less);
        }
    }

    if (CountItems() > 0)
        AddSeparatorItem();

    if (MenuItem* item = new (std::nothrow) MenuItem("Return to parent directory"))
        AddItem(item);
}

void BlocklistMenu::Exited()
{
    _DeleteItems();
}

BlocklistRootMenu::BlocklistRootMenu() : BlocklistMenu(nullptr) {}

BlocklistRootMenu::~BlocklistRootMenu() {}

void BlocklistRootMenu::Entered()
{
    if (sBootVolume != nullptr && sBootVolume->RootDirectory() != nullptr &&
        sBootVolume->GetPackageVolumeInfo() != nullptr) {
        // Has to precede BlocklistMenu::Entered(), which lists whatever directory is set. With
        // none set, the menu holds just the return item below the explaining title.
        _SetDirectory(sBootVolume->SystemDirectory());
        SetTitle(kDefaultMenuTitle);
    } else {
        _SetDirectory(nullptr);
        if (sBootVolume == nullptr || sBootVolume->RootDirectory() == nullptr)
            SetTitle("No boot volume selected!");
        else
            SetTitle("The selected boot volume doesn't support disabling components!");
    }

    BlocklistMenu::Entered();

    // The base class adds its return item last, so that is the one relabelled here.
    if (CountItems() > 0)
        ItemAt(CountItems() - 1)->SetLabel("Return to safe mode menu");
}

void BlocklistRootMenu::Exited()
{
    _DeleteItems();
    // Gives up the directory while the menu is closed; Entered() fetches the current one again.
    _SetDirectory(nullptr);
}
