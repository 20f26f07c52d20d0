// menu-demo: a sample menu tree on the terminal, drawn by the loader's text
// menu through the simulated firmware console, so that the look and the keys
// can be tried by hand.
#include <cstdio>
#include <string>

#include <unistd.h>

#include "command.h"
#include "firmware/Machine.h"
#include "host/TerminalConsole.h"
#include "loader/menu.h"
#include "loader/pager.h"
#include "loader/platform.h"

namespace orvia_boot
{
namespace
{

// Holds one case for each thing the pager has to lay out: short lines, an empty line, one that has
// to wrap, control characters and a tab.
const char kSampleText[] =
    "This is the pager, as the debug menu shows the loader's log.\n"
    "Keys: up/down or j/k move a line, page up/down a screen, home and end jump,\n"
    "Enter moves down, Escape or q leaves.\n"
    "\n"
    "A line longer than the screen is continued on the next screen line: "
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
    "incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud.\n"
    "Control characters show as dots: [\x01\x02\x03], a tab: [\t].\n";

// Set by type_option() while the menu runs and printed by run_demo() afterwards; empty means that
// no option was entered.
std::string sKernelOption;

std::string sample_text()
{
    std::string text = kSampleText;
    // Sixty numbered lines make the text longer than a usual terminal screen, so there is
    // something to scroll, and the numbers show how far a key has moved.
    for (int i = 1; i <= 60; i++)
        text += "sample log line " + std::to_string(i) + ": nothing happened here\n";
    return text;
}

bool show_pager(Menu* menu, MenuItem* item)
{
    // Built on the first call and kept, so the bytes handed to the source stay in place while the
    // pager shows them, and opening it again does not build the text twice.
    static const std::string text = sample_text();
    DebugLogTextSource source(text.data(), text.size());
    pager(source);
    return true;
}

bool type_option(Menu* menu, MenuItem* item)
{
    char buffer[64];
    // A result of zero or less leaves the previous option and the label as they were. The buffer
    // bounds what can be typed, including its terminating null.
    if (platform_get_user_input_text(menu, item, buffer, sizeof(buffer)) > 0) {
        sKernelOption = buffer;
        item->SetLabel(("Type a kernel option (last: " + sKernelOption + ")").c_str());
    }
    return true;
}

Menu* options_menu()
{
    Menu* menu = new Menu(MENU_SAFE_MODE, "Safe mode options");
    // The last help text is longer than two screen lines on purpose, to show how the menu cuts it.
    struct Option {
        const char* label;
        const char* help;
    } options[] = {
        {"Safe mode", "Boots with a minimal set of drivers."},
        {"Disable user add-ons", "Loads only the add-ons that come with the system."},
        {"Disable IO-APIC",
         "Routes interrupts through the legacy controller. This help text is long "
         "enough to be laid out in two lines of the full screen width, and what "
         "does not fit into them is left out, however much more there is to say "
         "about interrupt routing on old machines."},
    };
    for (const Option& option : options) {
        MenuItem* item = new MenuItem(option.label);
        item->SetType(ITEM_MARKABLE);
        item->SetHelpText(option.help);
        menu->AddItem(item);
    }
    menu->AddSeparatorItem();
    // Keeps the default type, unlike the options above, so it is not one of the markable entries.
    MenuItem* back = new MenuItem("Return to main menu");
    menu->AddItem(back);
    return menu;
}

Menu* volume_menu()
{
    Menu* menu = new Menu(MENU_CHOICE, "Select boot volume");
    for (const char* label :
         {"Orvia (disk 0, partition 2)", "Orvia (USB stick)", "Orvia 2 (disk 1, partition 1)"})
        menu->AddItem(new MenuItem(label));
    // Marks the first label, so the choice menu has a current choice before the user picks one. It
    // has to come after the loop, since the item must already be in the menu.
    menu->ItemAt(0)->SetMarked(true);
    menu->AddSeparatorItem();
    MenuItem* back = new MenuItem("Return to main menu");
    // Keeps this entry from counting as one of the volumes to choose from.
    back->SetType(ITEM_NO_CHOICE);
    menu->AddItem(back);
    return menu;
}

Menu* long_menu()
{
    Menu* menu = new Menu(MENU_STANDARD, "Enough entries to scroll");
    for (int i = 1; i <= 40; i++) {
        MenuItem* item = new MenuItem(("Entry " + std::to_string(i)).c_str());
        item->SetType(ITEM_MARKABLE);
        // Disables entries 7, 14, 21, 28 and 35, so that moving through the list meets disabled
        // entries both near the top and after scrolling.
        if (i % 7 == 0)
            item->SetEnabled(false);
        menu->AddItem(item);
    }
    return menu;
}

// Entering a line and showing the pager end the menu they are in, as in the
// loader's own debug menu.
Menu* debug_menu()
{
    Menu* menu = new Menu(MENU_STANDARD, "Debug");
    MenuItem* option = new MenuItem("Type a kernel option");
    // The target is the function run when the item is chosen. This one also gets the item itself,
    // whose label it changes to show the last input.
    option->SetTarget(type_option);
    option->SetHelpText("Enter starts typing a line; Enter ends it, Escape cancels.");
    menu->AddItem(option);
    MenuItem* log = new MenuItem("Show sample text in the pager");
    log->SetTarget(show_pager);
    menu->AddItem(log);
    MenuItem* disabled = new MenuItem("Select debug output (not available)");
    disabled->SetEnabled(false);
    menu->AddItem(disabled);
    menu->AddSeparatorItem();
    menu->AddItem(new MenuItem("Return to main menu"));
    return menu;
}

// Builds the whole tree from the bottom up: each submenu is complete before it is handed to the
// item that opens it. The root alone is returned, and run_demo() works from it for running,
// printing and deleting.
Menu* main_menu()
{
    Menu* menu = new Menu(MENU_MAIN, "Menu demo");
    MenuItem* options = new MenuItem("Select safe mode options", options_menu());
    options->SetHelpText("Markable options; Enter or space toggles them.");
    menu->AddItem(options);
    MenuItem* volume = new MenuItem("Select boot volume", volume_menu());
    volume->SetHelpText("A choice menu: its current choice is shown here.");
    menu->AddItem(volume);
    menu->AddItem(new MenuItem("Long list", long_menu()));
    MenuItem* debug = new MenuItem("Debug: line input and pager", debug_menu());
    debug->SetHelpText("Typing a kernel option, the pager, a disabled entry.");
    menu->AddItem(debug);
    menu->AddSeparatorItem();
    MenuItem* quit = new MenuItem("Quit the demo (q)");
    quit->SetShortcut('q');
    quit->SetHelpText("Leaves the main menu; Ctrl-C leaves at any time.");
    menu->AddItem(quit);
    return menu;
}

void print_marked(Menu* menu)
{
    for (MenuItem* item = menu->FirstItem(); item != nullptr; item = Menu::NextItem(item)) {
        // An item with a submenu is not reported itself; the marks inside it are, at any depth.
        // The labels come out in menu order, without the name of the menu they are in.
        if (item->Submenu() != nullptr)
            print_marked(item->Submenu());
        else if (item->IsMarked())
            printf("  marked: %s\n", item->Label());
    }
}

void run_demo()
{
    sim::MachineOptions options;
    int columns, rows;
    // If the size cannot be found, for example because the output is not a terminal, the options
    // keep their default columns and rows.
    if (host::terminal_size(STDOUT_FILENO, &columns, &rows)) {
        options.columns = columns;
        options.rows = rows;
    }
    sim::Machine machine(options);
    machine.StartPlatform();

    Menu* menu = main_menu();
    bool finished = false;
    {
        // The block ends the terminal console before the summary is printed, so the lines below go
        // to the ordinary output and not into the menu's screen.
        host::TerminalConsole terminal(machine.Console(), STDIN_FILENO, STDOUT_FILENO);
        try {
            menu->Run();
            finished = true;
        } catch (const sim::MachineHalted&) {
        }
    }

    printf("menu-demo: %s\n", finished ? "left the main menu" : "stopped");
    print_marked(menu);
    if (!sKernelOption.empty())
        printf("  kernel option: %s\n", sKernelOption.c_str());
    // Last, because print_marked() still walks the items.
    delete menu;
}

RegisterCommand sMenuDemo([](CLI::App& app) {
    CLI::App* command =
        app.add_subcommand("menu-demo", "try the boot menu's screens and keys on this terminal");
    command->callback(run_demo);
});

} // namespace
} // namespace orvia_boot
