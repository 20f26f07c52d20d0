// The boot volume menu: the bootable volumes, and on a packaged volume with
// old states a menu of its states.
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "loader/BlocklistMenu.h"
#include "loader/BootVolume.h"
#include "loader/BootVolumeMessage.h"
#include "loader/PackageVolumeInfo.h"
#include "loader/PathBlocklist.h"
#include "loader/RootFileSystem.h"
#include "loader/boot_menus.h"
#include "loader/debug.h"
#include "loader/load_kernel.h"
#include "loader/menu.h"
#include "loader/state_boot.h"
#include "loader/user_menu.h"

namespace
{

// Entry for one volume in the boot volume menu. It owns a heap string with the volume label and
// the state's name, and the enclosing menu's choice text can point at that string, so the two have
// to be kept in step.
class BootVolumeMenuItem : public MenuItem
{
public:
    explicit BootVolumeMenuItem(const char* label) : MenuItem(label), fVersionLabel(nullptr) {}

    // The texts are compared by pointer, so a menu that shows another item's string is left alone.
    ~BootVolumeMenuItem() override
    {
        // The menu must not be left showing the text freed here.
        if (Supermenu() != nullptr && Supermenu()->ChoiceText() == fVersionLabel)
            Supermenu()->SetChoiceText(Label());
        free(fVersionLabel);
    }

    // The volume label with the state's name, shown as the menu's choice;
    // none for the newest state.
    void UpdateVersionLabel(const PackageVolumeState* state)
    {
        free(fVersionLabel);
        fVersionLabel = nullptr;
        if (state != nullptr && state->Name() != nullptr) {
            // A combined text beyond 127 characters is cut. If strdup() fails, fVersionLabel stays
            // null and the plain label is shown instead.
            char label[128];
            snprintf(label, sizeof(label), "%s (%s)", Label(), state->DisplayName());
            fVersionLabel = strdup(label);
        }
        // The former string is already freed at this point, so the choice text has to be replaced
        // even when there is no new version label.
        if (Supermenu() != nullptr)
            Supermenu()->SetChoiceText(fVersionLabel != nullptr ? fVersionLabel : Label());
    }

private:
    char* fVersionLabel;
};

// Entry for one state of a packaged volume. fState belongs to the list inside the
// PackageVolumeInfo, so the item keeps a reference to that object for as long as it exists.
class PackageVolumeStateMenuItem : public MenuItem
{
public:
    PackageVolumeStateMenuItem(const char* label, PackageVolumeInfo* info,
                               PackageVolumeState* state)
        : MenuItem(label), fInfo(info), fState(state)
    {
        fInfo->AcquireReference();
    }

    ~PackageVolumeStateMenuItem() override { fInfo->ReleaseReference(); }

    PackageVolumeInfo* Info() const { return fInfo; }
    PackageVolumeState* State() const { return fState; }

private:
    PackageVolumeInfo* fInfo;
    PackageVolumeState* fState;
};

// Both callbacks below call this after SetTo(), whatever status that returned, but not when the
// chosen volume or state was already the current one.
void set_user_selected()
{
    gBootVolume.SetBool("user selected", true);
}

char sCannotBoot[160];

// A choice whose volume or state holds no kernel cannot boot: the log says so,
// and the help line of the entry chosen and of the main menu's first entry
// (where the selection goes back to).
status_t check_choice(status_t status, MenuItem* item)
{
    const char* reason = nullptr;
    if (status == STATUS_OK && find_kernel(*sBootVolume) == nullptr) {
        snprintf(sCannotBoot, sizeof(sCannotBoot),
                 "No kernel (system/kernel_x86 or system/kernel_x86_64) in \"%s\": it cannot "
                 "be booted.",
                 item->Label());
        dprintf("boot menu: %s\n", sCannotBoot);
        reason = sCannotBoot;
        status = STATUS_ENTRY_NOT_FOUND;
    }
    if (item->Submenu() == nullptr)
        item->SetHelpText(reason);
    if (sMainMenu != nullptr && sMainMenu->CountItems() > 0)
        sMainMenu->ItemAt(0)->SetHelpText(reason);
    return status;
}

bool user_menu_boot_volume(Menu*, MenuItem* item)
{
    Directory* volume = (Directory*)item->Data();
    if (sBootVolume->RootDirectory() == volume)
        return true;

    sPathBlocklist->MakeEmpty();
    update_continue_booting_menu_item(check_choice(sBootVolume->SetTo(volume), item));
    set_user_selected();
    return true;
}

bool user_menu_boot_volume_state(Menu* menu, MenuItem* item)
{
    PackageVolumeStateMenuItem* stateItem = static_cast<PackageVolumeStateMenuItem*>(item);
    if (sBootVolume->IsValid() && sBootVolume->GetPackageVolumeState() == stateItem->State())
        return true;

    BootVolumeMenuItem* volumeItem = static_cast<BootVolumeMenuItem*>(menu->SuperItem());
    volumeItem->SetMarked(true);
    volumeItem->Select(true);
    volumeItem->UpdateVersionLabel(stateItem->State());

    sPathBlocklist->MakeEmpty();
    update_continue_booting_menu_item(check_choice(
        sBootVolume->SetTo((Directory*)item->Data(), stateItem->Info(), stateItem->State()), item));
    set_user_selected();
    return true;
}

char sKeepResult[128];

// Keeps the state marked in the menu as the default until a newer one
// appears; the help line says how that went.
bool user_menu_keep_state(Menu* menu, MenuItem* item)
{
    PackageVolumeStateMenuItem* chosen =
        static_cast<PackageVolumeStateMenuItem*>(menu->FindMarked());
    StateNames names;
    int32 index = -1;
    if (chosen != nullptr && names.SetTo(chosen->Info()) == STATUS_OK) {
        for (int32 i = 0; i < names.Count() && index < 0; i++) {
            if (names.At(i) == chosen->State())
                index = i;
        }
    }
    status_t status =
        index >= 0 ? keep_state((Directory*)item->Data(), names, index) : STATUS_ENTRY_NOT_FOUND;
    if (status == STATUS_OK)
        snprintf(sKeepResult, sizeof(sKeepResult), "Kept \"%s\" until a newer state appears",
                 chosen->State()->DisplayName());
    else
        snprintf(sKeepResult, sizeof(sKeepResult), "Could not keep the state: %s",
                 boot::strerror(status));
    item->SetHelpText(sKeepResult);
    menu->Draw(item);
    return true;
}

// What the store of package-state choices says of the state at `index`,
// appended to its label.
void mark_state_item(MenuItem* item, int32 index, const StateNames& names, int32 tries,
                     bool hasRecord, const StateStoreRecord& record, const StateChoice& choice)
{
    char marks[96] = "";
    auto add = [&](const char* text) {
        strlcat(marks, marks[0] != '\0' ? ", " : " (", sizeof(marks));
        strlcat(marks, text, sizeof(marks));
    };
    char trial[48];
    if (index == 0 && choice.kind == STATE_CHOICE_TRIAL) {
        snprintf(trial, sizeof(trial), "on trial, %d of %d tries left", (int)choice.tries_left + 1,
                 (int)tries);
        add(trial);
    }
    if (index == 0 && choice.kind == STATE_CHOICE_FALLBACK)
        add("did not boot to the end");
    if (index == choice.good)
        add("last good");
    if (hasRecord && (record.flags & STATE_STORE_ONCE) != 0 &&
        state_reference_find(record.once, names.Names(), names.Count()) == index)
        add("boots once next");
    if (choice.kind == STATE_CHOICE_KEPT && choice.state == index)
        add("kept");
    if (marks[0] == '\0')
        return;
    strlcat(marks, ")", sizeof(marks));
    char label[192];
    snprintf(label, sizeof(label), "%s%s", item->Label(), marks);
    item->SetLabel(label);
}

// On a volume whose disk holds a store of package-state choices: what it
// says on the states' labels, and an item that keeps the chosen state.
void add_store_items(Menu* menu, Directory* volume, PackageVolumeInfo* info)
{
    StateNames names;
    if (names.SetTo(info) != STATUS_OK || names.Count() != menu->CountItems())
        return;
    int32 tries = state_tries_setting();
    bool hasRecord;
    StateStoreRecord record;
    StateChoice choice;
    if (peek_state_choice(volume, names, tries, hasRecord, record, choice) != STATUS_OK)
        return;
    int32 index = 0;
    for (MenuItem* item = menu->FirstItem(); item != nullptr; item = Menu::NextItem(item))
        mark_state_item(item, index++, names, tries, hasRecord, record, choice);

    menu->AddSeparatorItem();
    MenuItem* keep = new (std::nothrow) MenuItem("Keep the chosen state as the default");
    if (keep == nullptr)
        return;
    keep->SetType(ITEM_NO_CHOICE);
    keep->SetTarget(user_menu_keep_state);
    keep->SetData(volume);
    keep->SetHelpText("Boots the chosen state by default until a newer state appears");
    menu->AddItem(keep);
}

// The states of a packaged volume as a choice, or none when there is nothing
// to choose from.
Menu* make_version_menu(Directory* volume, PackageVolumeInfo* info, PackageVolumeState* current)
{
    Menu* menu = new (std::nothrow) Menu(MENU_CHOICE, "Select Orvia version");
    if (menu == nullptr)
        return nullptr;

    for (PackageVolumeState* state = info->GetStates().First(); state != nullptr;
         state = PackageVolumeStateList::GetNext(state)) {
        MenuItem* item =
            new (std::nothrow) PackageVolumeStateMenuItem(state->DisplayName(), info, state);
        if (item == nullptr)
            continue;
        item->SetTarget(user_menu_boot_volume_state);
        item->SetData(volume);
        menu->AddItem(item);
        if (state == current) {
            item->SetMarked(true);
            item->Select(true);
        }
    }

    if (menu->CountItems() < 2) {
        delete menu;
        return nullptr;
    }
    add_store_items(menu, volume, info);
    return menu;
}

// Lists one volume; false when it was not listed.
bool add_volume_item(Menu* menu, Directory* volume)
{
    // The current volume is listed without asking is_bootable().
    bool isCurrent = sBootVolume->RootDirectory() == volume;
    if (!isCurrent && !is_bootable(volume))
        return false;

    char name[256];
    if (volume->GetName(name, sizeof(name)) != STATUS_OK)
        return false;

    // If info is set, this function holds one reference to it: an acquired one for the current
    // volume, the initial one for a new object. Each path out from here has to give it up.
    PackageVolumeInfo* info = nullptr;
    PackageVolumeState* state = nullptr;
    if (isCurrent) {
        info = sBootVolume->GetPackageVolumeInfo();
        state = sBootVolume->GetPackageVolumeState();
        if (info != nullptr)
            info->AcquireReference();
    } else if ((info = new (std::nothrow) PackageVolumeInfo) != nullptr) {
        if (info->SetTo(volume, "system/packages") == STATUS_OK) {
            // For a volume that is not current, the first state in the list becomes the marked one
            // in its version menu.
            state = info->GetStates().First();
        } else {
            info->ReleaseReference();
            info = nullptr;
        }
    }

    BootVolumeMenuItem* item = new (std::nothrow) BootVolumeMenuItem(name);
    if (item == nullptr) {
        if (info != nullptr)
            info->ReleaseReference();
        return false;
    }
    // The item has to be in the menu before UpdateVersionLabel() runs below, since that reaches
    // the choice text through Supermenu().
    menu->AddItem(item);

    Menu* versionMenu = nullptr;
    if (info != nullptr && info->LoadOldStates() == STATUS_OK)
        versionMenu = make_version_menu(volume, info, state);
    // An item with a version menu gets no target of its own, as the state items do the switching.
    // Without one, also when the old states could not be loaded, the volume is chosen directly.
    if (versionMenu != nullptr) {
        item->SetSubmenu(versionMenu);
        item->SetHelpText("Enter to choose a different state to boot");
    } else {
        item->SetTarget(user_menu_boot_volume);
        item->SetData(volume);
    }

    if (isCurrent) {
        item->SetMarked(true);
        item->Select(true);
        item->UpdateVersionLabel(state);
    }

    // The state items hold their own references, so a version menu keeps info alive after this.
    if (info != nullptr)
        info->ReleaseReference();
    return true;
}

} // namespace

Menu* add_boot_volume_menu()
{
    Menu* menu = new (std::nothrow) Menu(MENU_CHOICE, "Select Boot Volume");
    if (menu == nullptr)
        return nullptr;

    int32 count = 0;
    void* cookie;
    if (gRoot != nullptr && gRoot->Open(&cookie, O_RDONLY) == STATUS_OK) {
        // The root directory hands out its volumes without a reference.
        Node* node;
        while (gRoot->GetNextNode(cookie, &node) == STATUS_OK) {
            if (add_volume_item(menu, static_cast<Directory*>(node)))
                count++;
        }
        gRoot->Close(cookie);
    }

    // With nothing listed, a disabled entry says so, and "Rescan volumes" is selected below in
    // place of a volume.
    if (count == 0) {
        MenuItem* item = new (std::nothrow) MenuItem("<No boot volume found>");
        if (item != nullptr) {
            item->SetType(ITEM_NO_CHOICE);
            item->SetEnabled(false);
            menu->AddItem(item);
        }
    }

    menu->AddSeparatorItem();
    if (MenuItem* item = new (std::nothrow) MenuItem("Rescan volumes")) {
        item->SetType(ITEM_NO_CHOICE);
        item->SetHelpText("Please insert a Orvia CD-ROM or attach a USB disk - depending on your "
                          "system, you can then boot from there.");
        menu->AddItem(item);
        if (count == 0)
            item->Select(true);
    }
    if (MenuItem* item = new (std::nothrow) MenuItem("Return to main menu")) {
        item->SetType(ITEM_NO_CHOICE);
        menu->AddItem(item);
    }

    // This comes last so that it replaces the choice text which listing the current volume may
    // have set.
    if (gBootVolume.GetBool("booted from image", false))
        menu->SetChoiceText("CD-ROM or hard drive");
    return menu;
}
