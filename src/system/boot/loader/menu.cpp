/*
 * Keeps a tree of menus and items in which a menu owns its items and an item owns its submenu, so
 * deleting the top menu deletes everything below it. Back pointers lead up the tree again, and key
 * lookups climb along them. An item that changes one of its flags asks its menu to redraw it,
 * which reaches the platform only while the menu is shown. Running a menu is left entirely to the
 * platform.
 */
#include "loader/menu.h"

#include <new>
#include <stdlib.h>
#include <string.h>

#include "loader/platform.h"

// Takes its own copy of the label, so the caller's string need not outlive the call. A null label,
// or a copy that fails, leaves the item without one.
MenuItem::MenuItem(const char* label, Menu* submenu)
    : fLabel(label != nullptr ? strdup(label) : nullptr), fTarget(nullptr), fIsMarked(false),
      fIsSelected(false), fIsEnabled(true), fType(ITEM_STANDARD), fMenu(nullptr), fSubmenu(nullptr),
      fData(nullptr), fHelpText(nullptr), fShortcut(0)
{
    SetSubmenu(submenu);
}

// Does not unlink the item from its menu, so an item still in a menu must be removed there before
// it is deleted.
MenuItem::~MenuItem()
{
    delete fSubmenu;
    free(fLabel);
}

void MenuItem::SetMarked(bool marked)
{
    bool inChoiceMenu = fMenu != nullptr && fMenu->Type() == MENU_CHOICE;
    if (marked) {
        // Done even when the item is already marked, so marking it again restores the choice text.
        if (inChoiceMenu)
            fMenu->SetChoiceText(fLabel);
        if (fIsMarked)
            return;
        if (inChoiceMenu) {
            // The old mark goes before the new one is set; FindMarked returns the first marked
            // item and could otherwise stop at this one. Outside choice menus several items may be
            // marked.
            MenuItem* other = fMenu->FindMarked();
            if (other != nullptr && other != this)
                other->SetMarked(false);
        }
        fIsMarked = true;
    } else {
        if (!fIsMarked)
            return;
        fIsMarked = false;
    }

    if (fMenu != nullptr)
        fMenu->Draw(this);
}

void MenuItem::Select(bool selected)
{
    if (fIsSelected == selected)
        return;

    if (selected && fMenu != nullptr) {
        // Cannot be this item, which was found unselected above. Clearing it first keeps at most
        // one item selected in a menu.
        MenuItem* current = fMenu->FindSelected();
        if (current != nullptr)
            current->Select(false);
    }
    fIsSelected = selected;

    if (fMenu != nullptr)
        fMenu->Draw(this);
}

void MenuItem::SetEnabled(bool enabled)
{
    if (fIsEnabled == enabled)
        return;
    fIsEnabled = enabled;
    if (fMenu != nullptr)
        fMenu->Draw(this);
}

void MenuItem::SetLabel(const char* label)
{
    // Copied before the old label is freed, so passing the item's current label works and a failed
    // copy keeps the old text. Null is ignored and cannot clear a label.
    char* copy = label != nullptr ? strdup(label) : nullptr;
    if (copy == nullptr)
        return;

    // A choice menu shows the marked item's label; keep it pointing at live text.
    if (fMenu != nullptr && fLabel != nullptr && fMenu->ChoiceText() == fLabel)
        fMenu->SetChoiceText(copy);
    free(fLabel);
    fLabel = copy;
}

void MenuItem::SetSubmenu(Menu* submenu)
{
    // A submenu that is replaced here is not deleted.
    fSubmenu = submenu;
    if (submenu != nullptr)
        submenu->SetSuperItem(this);
}

// Starts hidden, so items can be added and changed without drawing.
Menu::Menu(menu_type type, const char* title)
    : fTitle(title), fChoiceText(nullptr), fCount(0), fIsHidden(true), fType(type),
      fSuperItem(nullptr), fShortcuts(nullptr)
{
}

Menu::~Menu()
{
    while (MenuItem* item = fItems.RemoveHead())
        delete item;
    while (Shortcut* shortcut = fShortcuts) {
        fShortcuts = shortcut->next;
        delete shortcut;
    }
}

// From here on the menu deletes the item, unless it is removed first.
void Menu::AddItem(MenuItem* item)
{
    item->SetMenu(this);
    fItems.Add(item);
    fCount++;
}

status_t Menu::AddSeparatorItem()
{
    MenuItem* item = new (std::nothrow) MenuItem();
    if (item == nullptr)
        return STATUS_NO_MEMORY;
    item->SetType(ITEM_SEPARATOR);
    AddItem(item);
    return STATUS_OK;
}

// Hands the item back to the caller, who then owns it; an index out of range gives null.
MenuItem* Menu::RemoveItemAt(int32 index)
{
    MenuItem* item = ItemAt(index);
    if (item != nullptr)
        RemoveItem(item);
    return item;
}

void Menu::RemoveItem(MenuItem* item)
{
    // The caller may delete the item, and with it the label shown as choice.
    if (fChoiceText != nullptr && fChoiceText == item->Label())
        fChoiceText = nullptr;
    // The item must belong to this menu, because the count drops without a check.
    item->SetMenu(nullptr);
    fItems.Remove(item);
    fCount--;
}

MenuItem* Menu::ItemAt(int32 index) const
{
    // The check against fCount keeps the walk below from running off the list.
    if (index < 0 || index >= fCount)
        return nullptr;
    MenuItem* item = fItems.First();
    while (index-- > 0)
        item = NextItem(item);
    return item;
}

int32 Menu::IndexOf(const MenuItem* item) const
{
    int32 index = 0;
    for (MenuItem* other = fItems.First(); other != nullptr; other = NextItem(other), index++) {
        if (other == item)
            return index;
    }
    return -1;
}

MenuItem* Menu::FindItem(const char* label) const
{
    for (MenuItem* item = fItems.First(); item != nullptr; item = NextItem(item)) {
        // Items without a label, such as separators, are skipped since strcmp cannot take null.
        if (item->Label() != nullptr && strcmp(item->Label(), label) == 0)
            return item;
    }
    return nullptr;
}

MenuItem* Menu::FindMarked() const
{
    for (MenuItem* item = fItems.First(); item != nullptr; item = NextItem(item)) {
        if (item->IsMarked())
            return item;
    }
    return nullptr;
}

// The index is written only when an item is found; otherwise the caller's variable keeps its
// value.
MenuItem* Menu::FindSelected(int32* _index) const
{
    int32 index = 0;
    for (MenuItem* item = fItems.First(); item != nullptr; item = NextItem(item), index++) {
        if (item->IsSelected()) {
            if (_index != nullptr)
                *_index = index;
            return item;
        }
    }
    return nullptr;
}

void Menu::AddShortcut(char key, shortcut_hook function)
{
    // Goes to the front of the list, so of two shortcuts for one key in the same menu the newer
    // wins.
    Shortcut* shortcut = new (std::nothrow) Shortcut{fShortcuts, function, key};
    if (shortcut != nullptr)
        fShortcuts = shortcut;
}

Menu* Menu::_Parent() const
{
    return fSuperItem != nullptr ? fSuperItem->Supermenu() : nullptr;
}

shortcut_hook Menu::FindShortcut(char key) const
{
    if (key == 0)
        return nullptr;
    // The nearest menu wins: a submenu's shortcut hides the same key in the menus above it.
    for (const Menu* menu = this; menu != nullptr; menu = menu->_Parent()) {
        for (Shortcut* shortcut = menu->fShortcuts; shortcut != nullptr;
             shortcut = shortcut->next) {
            if (shortcut->key == key)
                return shortcut->function;
        }
    }
    return nullptr;
}

MenuItem* Menu::FindItemByShortcut(char key) const
{
    // Zero is the value of an item without a shortcut, so searching for it would match the first
    // such item.
    if (key == 0)
        return nullptr;
    for (const Menu* menu = this; menu != nullptr; menu = menu->_Parent()) {
        for (MenuItem* item = menu->fItems.First(); item != nullptr; item = NextItem(item)) {
            if (item->Shortcut() == key)
                return item;
        }
    }
    return nullptr;
}

// Moves the smallest remaining item to a new list until the old one is empty. With a strict less,
// equal items keep their order, because a later one never replaces an equal earlier one.
void Menu::SortItems(bool (*less)(const MenuItem* a, const MenuItem* b))
{
    MenuItemList sorted;
    while (MenuItem* smallest = fItems.First()) {
        for (MenuItem* item = NextItem(smallest); item != nullptr; item = NextItem(item)) {
            if (less(item, smallest))
                smallest = item;
        }
        fItems.Remove(smallest);
        sorted.Add(smallest);
    }
    // The items never leave the menu as such, so their menu pointers and fCount stay valid.
    fItems = sorted;
}

void Menu::Run()
{
    platform_run_menu(this);
}

void Menu::Draw(MenuItem* item)
{
    if (!fIsHidden)
        platform_update_menu_item(this, item);
}
