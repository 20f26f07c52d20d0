// The boot menu's model: a tree of menus whose items carry an action, a mark,
// a submenu or a choice among alternatives. Drawing is left to the platform.
#ifndef LOADER_MENU_H
#define LOADER_MENU_H

#include "support/DoublyLinkedList.h"
#include "support/Errors.h"
#include "support/SupportDefs.h"

class Menu;
class MenuItem;

typedef bool (*menu_item_hook)(Menu* menu, MenuItem* item);
typedef void (*shortcut_hook)(char key);

enum menu_type : int32 {
    MENU_MAIN = 1,
    MENU_SAFE_MODE = 2,
    MENU_STANDARD = 3,
    MENU_CHOICE = 4,
};

enum menu_item_type : int32 {
    ITEM_STANDARD = 1,
    ITEM_MARKABLE = 2,
    ITEM_TITLE = 3,
    ITEM_NO_CHOICE = 4,
    ITEM_SEPARATOR = 5,
};

class MenuItem
{
public:
    explicit MenuItem(const char* label = nullptr, Menu* submenu = nullptr);
    virtual ~MenuItem();

    virtual void SetMarked(bool marked);
    bool IsMarked() const { return fIsMarked; }

    void Select(bool selected);
    bool IsSelected() const { return fIsSelected; }

    void SetEnabled(bool enabled);
    bool IsEnabled() const { return fIsEnabled; }

    void SetType(menu_item_type type) { fType = type; }
    menu_item_type Type() const { return fType; }

    void SetData(const void* data) { fData = data; }
    const void* Data() const { return fData; }

    void SetHelpText(const char* text) { fHelpText = text; }
    const char* HelpText() const { return fHelpText; }

    void SetShortcut(char key) { fShortcut = key; }
    char Shortcut() const { return fShortcut; }

    // Keeps the old label when the copy cannot be made.
    void SetLabel(const char* label);
    const char* Label() const { return fLabel; }

    void SetTarget(menu_item_hook target) { fTarget = target; }
    menu_item_hook Target() const { return fTarget; }

    void SetSubmenu(Menu* submenu);
    Menu* Submenu() const { return fSubmenu; }

    // The menu that holds this item.
    void SetMenu(Menu* menu) { fMenu = menu; }
    Menu* Supermenu() const { return fMenu; }

    DoublyLinkedListLink<MenuItem> fLink;

private:
    char* fLabel;
    menu_item_hook fTarget;
    bool fIsMarked;
    bool fIsSelected;
    bool fIsEnabled;
    menu_item_type fType;
    Menu* fMenu;
    Menu* fSubmenu;
    const void* fData;
    const char* fHelpText;
    char fShortcut;
};

typedef DoublyLinkedList<MenuItem> MenuItemList;

class Menu
{
public:
    Menu(menu_type type, const char* title = nullptr);
    virtual ~Menu();

    // Called by the run loop when the menu is shown and when it is left.
    virtual void Entered() {}
    virtual void Exited() {}

    menu_type Type() const { return fType; }
    // Not owned.
    void SetTitle(const char* title) { fTitle = title; }
    const char* Title() const { return fTitle; }

    // Not owned: the label of the item last marked in a choice menu.
    void SetChoiceText(const char* text) { fChoiceText = text; }
    const char* ChoiceText() const { return fChoiceText; }

    void Hide() { fIsHidden = true; }
    void Show() { fIsHidden = false; }
    bool IsHidden() const { return fIsHidden; }

    void SetSuperItem(MenuItem* item) { fSuperItem = item; }
    MenuItem* SuperItem() const { return fSuperItem; }

    void AddItem(MenuItem* item);
    status_t AddSeparatorItem();
    MenuItem* RemoveItemAt(int32 index);
    void RemoveItem(MenuItem* item);

    MenuItem* ItemAt(int32 index) const;
    int32 IndexOf(const MenuItem* item) const;
    int32 CountItems() const { return fCount; }
    MenuItem* FirstItem() const { return fItems.First(); }
    static MenuItem* NextItem(MenuItem* item) { return MenuItemList::GetNext(item); }
    static MenuItem* PreviousItem(MenuItem* item) { return MenuItemList::GetPrevious(item); }

    MenuItem* FindItem(const char* label) const;
    MenuItem* FindMarked() const;
    MenuItem* FindSelected(int32* _index = nullptr) const;

    void AddShortcut(char key, shortcut_hook function);
    // Both searches continue in the parent menus when this one has no match.
    shortcut_hook FindShortcut(char key) const;
    MenuItem* FindItemByShortcut(char key) const;

    // Stable: items that compare equal keep their order.
    void SortItems(bool (*less)(const MenuItem* a, const MenuItem* b));

    void Run();
    // Redraws the item's row when the menu is on screen.
    void Draw(MenuItem* item);

private:
    struct Shortcut {
        Shortcut* next;
        shortcut_hook function;
        char key;
    };

    Menu* _Parent() const;

    const char* fTitle;
    const char* fChoiceText;
    int32 fCount;
    bool fIsHidden;
    MenuItemList fItems;
    menu_type fType;
    MenuItem* fSuperItem;
    Shortcut* fShortcuts;
};

#endif
