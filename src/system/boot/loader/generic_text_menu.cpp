#include "loader/generic_text_menu.h"

#include <stdlib.h>
#include <string.h>

#include "loader/console.h"
#include "loader/menu.h"

// Items are shown from this row on; the window keeps the four bottom rows
// for the help text.
static const int32 kFirstItemRow = 8;
static const int32 kItemColumn = 10;
// The columns the line input keeps for the text, however long the label.
static const int32 kMinimumInputWidth = 16;
// UEFI's up and down triangles (U+25B2, U+25BC), in UTF-8: every UEFI
// console has glyphs for them.
static const char kScrollUpArrow[] = "\xe2\x96\xb2";
static const char kScrollDownArrow[] = "\xe2\x96\xbc";
static const char* const kNotice = "Use the arrow keys and Enter to choose, Escape to go back.";

// Index of the first item shown.
static int32 sMenuOffset = 0;

// Eight rows lie above the items and four below, so a console of 25 rows shows 13 items, in rows 8
// to 20.
static int32 visible_rows()
{
    return console_height() - 12;
}

static bool is_visible(int32 index)
{
    int32 row = index - sMenuOffset;
    return row >= 0 && row < visible_rows();
}

// A count of zero or less prints nothing, which callers rely on when the text has filled its
// width.
static void print_spaces(int32 count)
{
    // Formatted output is limited per call; print long runs in pieces.
    while (count > 0) {
        int32 piece = count < 256 ? count : 256;
        boot::printf("%*s", (int)piece, "");
        count -= piece;
    }
}

// Prints at most `room` cells of UTF-8 text, never part of a character;
// returns the cells printed.
static int32 print_cut(const char* text, int32 room)
{
    int32 cells = 0;
    const char* end = text;
    while (*end != '\0') {
        // Bytes of the form 10xxxxxx continue a character, so only the others count as a cell. The
        // loop stops at the start of the next character, behind the last one's continuation bytes:
        // with room 1, a three-byte arrow is printed whole.
        if (((uint8)*end & 0xc0) != 0x80) {
            if (cells == room)
                break;
            cells++;
        }
        end++;
    }
    if (end != text)
        boot::printf("%.*s", (int)(end - text), text);
    return cells;
}

static void print_centered(int32 row, const char* text, int32 length)
{
    console_set_cursor(console_width() / 2 - length / 2, row);
    boot::printf("%.*s", (int)length, text);
}

static bool is_selectable(const MenuItem* item)
{
    return item->IsEnabled() && item->Type() != ITEM_SEPARATOR;
}

// Lays out up to two lines of help text below the items.
static void print_help(const char* text)
{
    int32 width = console_width();
    int32 height = console_height();
    int32 lineWidth = width - 20;
    // On 80 columns a line takes 60 characters; a text of more than 120 bytes switches to 79. The
    // casts keep the comparison signed, as lineWidth is negative on a very narrow console.
    if ((int64)strlen(text) > 2 * (int64)lineWidth)
        lineWidth = width - 1;
    if (lineWidth <= 0)
        return;

    char* line = (char*)malloc(lineWidth + 1);
    if (line == nullptr)
        return;

    for (int32 row = height - 3; row <= height - 2 && *text != '\0'; row++) {
        while (*text == ' ')
            text++;
        int32 length = strnlen(text, lineWidth);
        memcpy(line, text, length);
        line[length] = '\0';

        // The next line starts behind the line feed or space the line was
        // broken at; a word longer than the line is broken inside.
        const char* next = text + length;
        // A line feed wins over a break at a space, and is looked for even when the remaining text
        // would fit.
        if (char* lineFeed = strchr(line, '\n')) {
            length = lineFeed - line;
            next = text + length + 1;
        } else if (text[length] != '\0') {
            if (char* space = strrchr(line, ' ')) {
                length = space - line;
                next = text + length + 1;
            }
        }

        print_centered(row, line, length);
        text = next;
    }
    free(line);
    console_set_cursor(0, 0);
}

static void print_item_at(int32 index, MenuItem* item, bool clearHelp)
{
    if (!is_visible(index))
        return;

    int32 width = console_width();
    int32 background = item->IsSelected() ? LIGHT_GRAY : BLACK;
    int32 foreground = item->IsSelected() ? WHITE : LIGHT_GRAY;
    if (!item->IsEnabled())
        foreground = DARK_GRAY;

    console_set_cursor(kItemColumn, kFirstItemRow + index - sMenuOffset);
    console_set_color(foreground, background);

    int32 length;
    if (item->Type() == ITEM_MARKABLE) {
        console_set_color(DARK_GRAY, background);
        boot::printf(" [");
        console_set_color(foreground, background);
        boot::printf("%c", item->IsMarked() ? 'x' : ' ');
        console_set_color(DARK_GRAY, background);
        boot::printf("] ");
        console_set_color(foreground, background);
        length = 5;
    } else {
        boot::printf(" ");
        length = 1;
    }

    // The row ends at the menu's edge: what does not fit is cut there
    // rather than wrapped onto the next row.
    int32 rowWidth = width - 20;
    if (const char* label = item->Label())
        length += print_cut(label, rowWidth - length);

    Menu* submenu = item->Submenu();
    if (submenu != nullptr && submenu->Type() == MENU_CHOICE) {
        const char* choice = submenu->ChoiceText() != nullptr ? submenu->ChoiceText() : "None";
        length += print_cut(" (Current: ", rowWidth - length);
        // Dark grey would vanish in the light grey highlight.
        console_set_color(item->IsSelected() ? BLACK : WHITE, background);
        length += print_cut(choice, rowWidth - length);
        console_set_color(foreground, background);
        length += print_cut(")", rowWidth - length);
    }

    print_spaces(rowWidth - length);

    if (!item->IsSelected())
        return;

    int32 height = console_height();
    console_set_color(WHITE, BLACK);
    console_set_cursor(0, height - 3);
    if (clearHelp) {
        print_spaces(width - 1);
        boot::printf("\n");
        print_spaces(width - 1);
        console_set_cursor(0, height - 3);
    }
    if (item->HelpText() != nullptr)
        print_help(item->HelpText());
}

// The menu must not be empty, as the item count is a divisor. With 25 rows, 24 items and offset 6,
// range is 12 and the thumb covers cells 6 * 12 / 24 = 3 to 18 * 12 / 24 = 9. The products are
// formed in 64 bits to avoid overflow.
static void draw_scroll_bar(Menu* menu)
{
    int32 width = console_width();
    int32 height = console_height();
    int32 count = menu->CountItems();
    int32 range = height - 13;
    int32 thumbStart = (int64)sMenuOffset * range / count;
    int32 thumbEnd = (int64)(sMenuOffset + range) * range / count;
    int32 column = width - 10;

    console_set_color(LIGHT_GRAY, BLACK);
    console_set_cursor(column, kFirstItemRow);
    boot::printf("%s", kScrollUpArrow);
    for (int32 k = 1; k < range; k++) {
        bool thumb = k >= thumbStart && k <= thumbEnd;
        console_set_color(WHITE, thumb ? CYAN : DARK_GRAY);
        console_set_cursor(column, kFirstItemRow + k);
        boot::putchar(' ');
    }
    console_set_color(LIGHT_GRAY, BLACK);
    // On 13 rows, height - 5 would be row 8, the up arrow's own, so short consoles put the down
    // arrow right below it.
    console_set_cursor(column, range > 1 ? height - 5 : kFirstItemRow + 1);
    boot::printf("%s", kScrollDownArrow);
}

static void draw_menu(Menu* menu)
{
    int32 width = console_width();
    int32 height = console_height();

    console_set_color(WHITE, BLACK);
    console_clear_screen();

    static const char kWelcome[] = "Welcome to the";
    static const char kName[] = "Orvia Boot Loader";
    print_centered(1, kWelcome, sizeof(kWelcome) - 1);
    print_centered(2, kName, sizeof(kName) - 1);

    console_set_color(CYAN, BLACK);
    print_centered(4, kNotice, strlen(kNotice));

    if (const char* title = menu->Title()) {
        console_set_cursor(kItemColumn, 6);
        console_set_color(YELLOW, BLACK);
        // The title is printed while the argument of print_spaces() is evaluated, hence before the
        // blanks. On 80 columns these pad it to 59 cells, which with this leading space makes 60;
        // a longer title gets none.
        boot::printf(" ");
        // A title may reach past the items, up to the screen's edge.
        print_spaces(width - 21 - print_cut(title, width - kItemColumn - 2));
    }

    int32 index = 0;
    for (MenuItem* item = menu->FirstItem(); item != nullptr; item = Menu::NextItem(item)) {
        // A separator leaves its row empty.
        if (item->Type() != ITEM_SEPARATOR)
            print_item_at(index, item, false);
        index++;
    }

    // The bar also appears when the items exactly fill the window. The test for zero protects its
    // division: on 12 rows or fewer an empty menu would pass the second test.
    int32 count = menu->CountItems();
    if (count > 0 && count >= height - 12)
        draw_scroll_bar(menu);
}

// Scrolls just far enough to show the item, and redraws only if the window moves. With 13 visible
// rows and offset 0, item 15 gives offset 3, so items 3 to 15 are shown.
static void make_item_visible(Menu* menu, int32 index)
{
    int32 rows = visible_rows();
    if (index < sMenuOffset) {
        sMenuOffset = index;
        draw_menu(menu);
    } else if (index >= sMenuOffset + rows) {
        sMenuOffset = index - (rows - 1);
        draw_menu(menu);
    }
}

// The last selectable item at or before `index`, or -1.
static int32 previous_valid_item(Menu* menu, int32 index)
{
    if (index >= menu->CountItems())
        index = menu->CountItems() - 1;
    for (MenuItem* item = menu->ItemAt(index); item != nullptr;
         item = Menu::PreviousItem(item), index--) {
        if (is_selectable(item))
            return index;
    }
    return -1;
}

// The first selectable item from `index` on, else the last selectable one,
// else -1.
static int32 select_next_valid_item(Menu* menu, int32 index)
{
    for (MenuItem* item = menu->ItemAt(index); item != nullptr;
         item = Menu::NextItem(item), index++) {
        if (is_selectable(item))
            return index;
    }
    // Reached when nothing selectable follows or a page step went past the end, so Page Down stops
    // at the last selectable item.
    return previous_valid_item(menu, menu->CountItems() - 1);
}

static int32 first_valid_item(Menu* menu)
{
    return select_next_valid_item(menu, 0);
}

// A negative index, as Page Up gives near the top, leads to the first selectable item.
static int32 previous_or_first_valid_item(Menu* menu, int32 index)
{
    int32 previous = index >= 0 ? previous_valid_item(menu, index) : -1;
    return previous >= 0 ? previous : first_valid_item(menu);
}

static void run_menu(Menu* menu);

// Returns whether the menu is to be left.
static bool invoke_item(Menu* menu, MenuItem* item, int32& index, int key)
{
    Menu* submenu = item->Submenu();
    if (submenu != nullptr && key == '\r') {
        menu->Hide();
        // run_menu() starts each menu at offset 0, so this menu's scroll position has to be kept
        // here.
        int32 offset = sMenuOffset;
        run_menu(submenu);
        // The hook runs only after the submenu was left, so it can act on what was chosen there.
        if (item->Target() != nullptr)
            item->Target()(menu, item);
        sMenuOffset = offset;
        // The selection may have changed meanwhile; index refers to the key loop's variable, which
        // must follow it.
        menu->FindSelected(&index);
        menu->Show();
        draw_menu(menu);
        return false;
    }

    if (item->Type() == ITEM_MARKABLE) {
        item->SetMarked(!item->IsMarked());
        // The position comes from IndexOf(), not index, because a shortcut can name an item other
        // than the selected one.
        print_item_at(menu->IndexOf(item), item, true);
        if (item->Target() != nullptr)
            item->Target()(menu, item);
        return false;
    }

    if (key != '\r' || submenu != nullptr)
        return false;

    // Titles and no-choice items stay unmarked, but their hooks still run and the menu is left.
    if (menu->Type() == MENU_CHOICE && item->Type() != ITEM_TITLE && item->Type() != ITEM_NO_CHOICE)
        item->SetMarked(true);
    if (item->Target() != nullptr)
        item->Target()(menu, item);
    return true;
}

// Whether the key moves the selection; if so, where to (-1: nowhere).
static bool is_movement(Menu* menu, int32 index, int key, int32* _newIndex)
{
    int32 page = console_height() - 13;
    // These keys are tested before handle_key(), so j and k in either case do not reach the menu's
    // shortcuts.
    switch (key) {
    case CONSOLE_KEY_UP:
    case 'k':
    case 'K':
        *_newIndex = previous_or_first_valid_item(menu, index - 1);
        return true;
    case CONSOLE_KEY_DOWN:
    case 'j':
    case 'J':
        *_newIndex = select_next_valid_item(menu, index + 1);
        return true;
    case CONSOLE_KEY_PAGE_UP:
    case CONSOLE_KEY_LEFT:
        *_newIndex = previous_or_first_valid_item(menu, index - page);
        return true;
    case CONSOLE_KEY_PAGE_DOWN:
    case CONSOLE_KEY_RIGHT:
        *_newIndex = select_next_valid_item(menu, index + page);
        return true;
    case CONSOLE_KEY_HOME:
        *_newIndex = first_valid_item(menu);
        return true;
    case CONSOLE_KEY_END:
        *_newIndex = previous_valid_item(menu, menu->CountItems() - 1);
        return true;
    case '\t': {
        // At the last selectable item the search falls back to that same item, and Tab then wraps
        // to the first: with items 0 to 4 and index 4, searching from 5 yields 4 again.
        int32 next = select_next_valid_item(menu, index + 1);
        *_newIndex = next == index ? first_valid_item(menu) : next;
        return true;
    }
    default:
        return false;
    }
}

// Handles a key that is no movement; returns whether the menu is to be left.
static bool handle_key(Menu* menu, MenuItem* item, int32& index, int key)
{
    if (key == '\r' || key == ' ')
        return item != nullptr && invoke_item(menu, item, index, key);
    if (key == CONSOLE_KEY_ESCAPE && menu->Type() != MENU_MAIN)
        return true;

    char character = key & 0xff;
    if (shortcut_hook function = menu->FindShortcut(character)) {
        function(character);
        return false;
    }
    // A disabled item keeps its shortcut but cannot be chosen with it either.
    MenuItem* shortcutItem = menu->FindItemByShortcut(character);
    if (shortcutItem != nullptr && shortcutItem->IsEnabled())
        return invoke_item(menu, shortcutItem, index, '\r');
    return false;
}

// Runs one menu from Entered() to Exited(). Entered() precedes the drawing, so anything it changes
// in the menu is on the first screen; Show() precedes the selection, since row updates are ignored
// while a menu is hidden.
static void run_menu(Menu* menu)
{
    sMenuOffset = 0;
    menu->Entered();
    menu->Show();
    draw_menu(menu);

    int32 index;
    // With nothing selected the first item is taken, even one that the movement keys would pass
    // over; in an empty menu index stays 0.
    if (menu->FindSelected(&index) == nullptr) {
        index = 0;
        if (MenuItem* first = menu->ItemAt(0))
            first->Select(true);
    }
    make_item_visible(menu, index);

    while (true) {
        int key = console_wait_for_key();
        MenuItem* item = menu->ItemAt(index);

        int32 newIndex;
        if (is_movement(menu, index, key, &newIndex)) {
            if (item != nullptr && newIndex >= 0 && newIndex != index) {
                index = newIndex;
                // Selected before scrolling, so that a full redraw already shows the new
                // highlight.
                menu->ItemAt(index)->Select(true);
                make_item_visible(menu, index);
            }
            continue;
        }
        if (handle_key(menu, item, index, key))
            break;
    }

    menu->Hide();
    menu->Exited();
}

void platform_generic_run_text_menu(Menu* menu)
{
    run_menu(menu);
}

// invoke_item() hides a menu while its submenu runs, so a change to one of the parent's items then
// must not paint over the submenu.
void platform_generic_update_text_menu_item(Menu* menu, MenuItem* item)
{
    if (menu->IsHidden() || item->Supermenu() != menu)
        return;
    print_item_at(menu->IndexOf(item), item, true);
}

// The line being edited: the text in the caller's buffer, shown in a field
// from column `field` to the right edge, scrolled to start at `windowStart`.
struct LineInput {
    char* text;
    size_t size;
    size_t length;
    size_t windowStart;
    // Counted in cells from the start of the field; field + cursor does not pass width - 1.
    int32 cursor;
    int32 field;
    int32 width;
    int32 row;

    size_t Position() const { return windowStart + cursor; }

    // Reprints the field from the cursor on; cells behind the text are blanked
    // so that characters moved left leave nothing behind.
    void RedrawFrom(int32 offset) const
    {
        console_set_cursor(field + offset, row);
        // The last column is left out: with 80 columns and the field at 20, 59 characters show, in
        // columns 20 to 78, and only the cursor can reach 79.
        int32 columns = width - 1 - (field + offset);
        size_t start = windowStart + offset;
        int32 printable = start < length ? (int32)(length - start) : 0;
        if (printable > columns)
            printable = columns;
        if (printable > 0)
            boot::printf("%.*s", (int)printable, text + start);
        print_spaces(columns - printable);
    }

    void PlaceCursor() const { console_set_cursor(field + cursor, row); }
};

static void input_move_left(LineInput& input)
{
    if (input.cursor > 0) {
        input.cursor--;
    } else if (input.windowStart > 0) {
        input.windowStart--;
        input.RedrawFrom(0);
    }
}

static void input_move_right(LineInput& input)
{
    if (input.Position() >= input.length)
        return;
    if (input.field + input.cursor < input.width - 1) {
        input.cursor++;
    } else {
        input.windowStart++;
        input.RedrawFrom(0);
    }
}

static void input_backspace(LineInput& input)
{
    size_t position = input.Position();
    if (position == 0)
        return;
    // Moved before the redraw, which has to start at the removed character's cell. At the left
    // edge the window moves back instead.
    if (input.cursor > 0)
        input.cursor--;
    else
        input.windowStart--;
    // The terminator is not part of the move: in "abcd" at position 2, "cd" moves to index 1, the
    // length becomes 3 and index 3 is zeroed.
    memmove(input.text + position - 1, input.text + position, input.length - position);
    input.text[--input.length] = '\0';
    input.RedrawFrom(input.cursor);
}

// Inserts at the cursor; the text never grows past size - 1 characters.
static void input_type(LineInput& input, char character)
{
    if (input.length + 1 >= input.size)
        return;
    size_t position = input.Position();
    // No terminator is written afterwards: the buffer starts zeroed and input_backspace() zeroes
    // the byte it vacates, so the byte behind the text is zero already.
    memmove(input.text + position + 1, input.text + position, input.length - position);
    input.text[position] = character;
    input.length++;

    // The redraw starts at the old cursor, the new character's cell, and the cursor advances
    // afterwards. In the last column the window scrolls instead, which moves Position() on just
    // the same.
    if (input.field + input.cursor < input.width - 1) {
        input.RedrawFrom(input.cursor);
        input.cursor++;
    } else {
        input.windowStart++;
        input.RedrawFrom(0);
    }
}

size_t platform_generic_get_user_input_text(Menu* menu, MenuItem* item, char* buffer,
                                            size_t bufferSize)
{
    if (bufferSize == 0)
        return 0;
    memset(buffer, 0, bufferSize);

    int32 index = menu->IndexOf(item);
    if (index < 0 || !is_visible(index))
        return 0;

    int32 width = console_width();
    int32 row = kFirstItemRow + index - sMenuOffset;
    const char* label = item->Label() != nullptr ? item->Label() : "";

    console_set_cursor(0, row);
    console_set_color(WHITE, LIGHT_GRAY);
    print_spaces(width);
    console_set_cursor(0, row);
    console_set_color(WHITE, BLACK);
    print_spaces(kItemColumn + 1);
    // A long label is cut so that the field keeps room on the item's row.
    int32 labelRoom = width - (kItemColumn + 3) - kMinimumInputWidth;
    // A negative room is raised to 0, because print_cut() stops only when its count equals the
    // room. On 80 columns a label gets at most 51 cells, which puts the field at column 64 and
    // leaves 16.
    int32 labelCells = print_cut(label, labelRoom > 0 ? labelRoom : 0);
    boot::printf(": ");
    console_set_color(WHITE, LIGHT_GRAY);

    LineInput input = {buffer, bufferSize, 0, 0, 0, labelCells + kItemColumn + 3, width, row};
    input.PlaceCursor();
    console_show_cursor();

    while (true) {
        int key = console_wait_for_key();
        // Escape leaves the typed text in the buffer, so only the returned 0 tells the caller to
        // ignore it; Enter on an empty line returns 0 as well.
        if (key == '\r' || key == CONSOLE_KEY_ESCAPE) {
            console_hide_cursor();
            draw_menu(menu);
            return key == '\r' ? input.length : 0;
        }

        if (key == CONSOLE_KEY_LEFT)
            input_move_left(input);
        else if (key == CONSOLE_KEY_RIGHT)
            input_move_right(input);
        else if (key == '\b')
            input_backspace(input);
        else if (key >= 0x20 && key < CONSOLE_KEY_UP)
            input_type(input, key & 0xff);
        // Redrawing moves the console's cursor, so it is put back after each key.
        input.PlaceCursor();
    }
}
