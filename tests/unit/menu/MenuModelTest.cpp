/*
 * Checks the menu's data model by calling its methods directly; no menu is run and no screen is
 * drawn. Items are allocated one by one and handed to a menu, which links them in order and
 * answers lookups by index, label, mark, selection and shortcut. Marks and shortcuts reach beyond
 * the single item: a choice menu keeps one mark and derives its text from it, and a shortcut
 * lookup climbs from a submenu through its parents.
 */
#include "loader/menu.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace
{

// Joins the labels in list order, each followed by a blank, so expected texts end in one too. A
// separator has a null label, which std::string must not be given, and shows as "-".
std::string labels(const Menu& menu)
{
    std::string text;
    for (MenuItem* item = menu.FirstItem(); item != nullptr; item = Menu::NextItem(item))
        text += std::string(item->Label() != nullptr ? item->Label() : "-") + " ";
    return text;
}

TEST(MenuModel, ItemsAreFoundByIndexLabelAndState)
{
    Menu menu(MENU_STANDARD, "Title");
    MenuItem* a = new MenuItem("a");
    MenuItem* b = new MenuItem("b");
    menu.AddItem(a);
    ASSERT_EQ(menu.AddSeparatorItem(), STATUS_OK);
    menu.AddItem(b);

    EXPECT_EQ(menu.CountItems(), 3);
    EXPECT_EQ(a->Supermenu(), &menu);
    EXPECT_EQ(menu.ItemAt(1)->Type(), ITEM_SEPARATOR);
    EXPECT_EQ(menu.ItemAt(1)->Label(), nullptr);
    EXPECT_EQ(menu.ItemAt(-1), nullptr);
    EXPECT_EQ(menu.ItemAt(3), nullptr);
    EXPECT_EQ(menu.IndexOf(b), 2);
    EXPECT_EQ(menu.FindItem("b"), b);
    EXPECT_EQ(menu.FindItem("c"), nullptr);

    EXPECT_EQ(menu.FindMarked(), nullptr);
    b->SetMarked(true);
    EXPECT_EQ(menu.FindMarked(), b);

    int32 index = -1;
    EXPECT_EQ(menu.FindSelected(&index), nullptr);
    b->Select(true);
    // Selecting one item deselects the other, so the lookup finds a at index 0.
    a->Select(true);
    EXPECT_FALSE(b->IsSelected());
    EXPECT_EQ(menu.FindSelected(&index), a);
    EXPECT_EQ(index, 0);

    EXPECT_EQ(menu.RemoveItemAt(5), nullptr);
    // Removal detaches the item and hands it back to the caller, who then has to delete it.
    MenuItem* removed = menu.RemoveItemAt(0);
    EXPECT_EQ(removed, a);
    EXPECT_EQ(removed->Supermenu(), nullptr);
    EXPECT_EQ(menu.CountItems(), 2);
    EXPECT_EQ(menu.IndexOf(a), -1);
    delete removed;
}

TEST(MenuModel, LabelsAreCopies)
{
    char label[] = "first";
    MenuItem item(label);
    label[0] = 'X';
    EXPECT_STREQ(item.Label(), "first");
    item.SetLabel(label);
    EXPECT_STREQ(item.Label(), "Xirst");
    EXPECT_NE(item.Label(), label);
}

TEST(MenuModel, SubmenusBelongToTheirItem)
{
    Menu* submenu = new Menu(MENU_STANDARD);
    MenuItem item("parent", submenu);
    EXPECT_EQ(item.Submenu(), submenu);
    EXPECT_EQ(submenu->SuperItem(), &item);
    // Deleting the item deletes the submenu (checked by the sanitizers).
}

TEST(MenuModel, ChoiceMenusKeepOneMarkAndTheirChoiceText)
{
    Menu menu(MENU_CHOICE);
    MenuItem* one = new MenuItem("one");
    MenuItem* two = new MenuItem("two");
    menu.AddItem(one);
    menu.AddItem(two);

    one->SetMarked(true);
    EXPECT_STREQ(menu.ChoiceText(), "one");
    two->SetMarked(true);
    EXPECT_FALSE(one->IsMarked());
    EXPECT_TRUE(two->IsMarked());
    EXPECT_STREQ(menu.ChoiceText(), "two");

    // The choice text follows a renamed item and never outlives a removed one.
    two->SetLabel("renamed");
    EXPECT_STREQ(menu.ChoiceText(), "renamed");
    menu.RemoveItem(two);
    // With the marked item gone the text must be null, before that item and its label are deleted.
    EXPECT_EQ(menu.ChoiceText(), nullptr);
    delete two;

    // Outside a choice menu marks are independent.
    Menu plain(MENU_STANDARD);
    MenuItem* x = new MenuItem("x");
    MenuItem* y = new MenuItem("y");
    plain.AddItem(x);
    plain.AddItem(y);
    x->SetMarked(true);
    y->SetMarked(true);
    EXPECT_TRUE(x->IsMarked());
    EXPECT_EQ(plain.ChoiceText(), nullptr);
}

void shortcut(char key) {}

TEST(MenuModel, ShortcutsAreSearchedUpThroughTheParents)
{
    Menu top(MENU_MAIN);
    Menu* middle = new Menu(MENU_STANDARD);
    Menu* bottom = new Menu(MENU_STANDARD);
    MenuItem* toMiddle = new MenuItem("middle", middle);
    toMiddle->SetShortcut('m');
    top.AddItem(toMiddle);
    middle->AddItem(new MenuItem("bottom", bottom));
    top.AddShortcut('t', shortcut);

    EXPECT_EQ(bottom->FindShortcut('t'), &shortcut);
    EXPECT_EQ(bottom->FindShortcut('x'), nullptr);
    // The item "bottom" was never given a shortcut. Looking up 0 must find nothing rather than
    // match such an item.
    EXPECT_EQ(bottom->FindShortcut(0), nullptr);
    EXPECT_EQ(bottom->FindItemByShortcut('m'), toMiddle);
    EXPECT_EQ(bottom->FindItemByShortcut(0), nullptr);
    EXPECT_EQ(top.FindItemByShortcut('x'), nullptr);

    // The newest record of a key wins.
    top.AddShortcut('t', nullptr);
    // The newer record hides the older one even though its function is null; the search does not
    // fall back.
    EXPECT_EQ(bottom->FindShortcut('t'), nullptr);
}

// Compares first letters alone, so c1 and c2 count as equal. Both items need a label, which a
// separator lacks.
bool by_first_letter(const MenuItem* a, const MenuItem* b)
{
    return a->Label()[0] < b->Label()[0];
}

TEST(MenuModel, SortIsStable)
{
    Menu menu(MENU_STANDARD);
    for (const char* label : {"c1", "a1", "b1", "a2", "c2", "a3"})
        menu.AddItem(new MenuItem(label));
    menu.SortItems(by_first_letter);
    EXPECT_EQ(labels(menu), "a1 a2 a3 b1 c1 c2 ");
    EXPECT_EQ(menu.CountItems(), 6);
    // Sorting has to leave the backward links right as well, not just the forward order.
    EXPECT_EQ(Menu::PreviousItem(menu.ItemAt(5)), menu.ItemAt(4));
}

} // namespace
