/*
 * Turns driver settings text into a tree of parameters, answers lookups in it and writes it back
 * as text. The parser works in place: names and values are pointers into one private copy of the
 * text, in which it removes quotes and escapes and sets the NULs. A handle owns that copy and the
 * arrays, so everything read from it is valid until unload_driver_settings(). The text comes from
 * the list in the kernel arguments if the name is there, otherwise from a file.
 */
#include "loader/driver_settings.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "loader/kernel_args.h"
#include "loader/vfs.h"

// Stored in each handle, so that checked_handle() can turn away a pointer to something else.
static const uint32 kSettingsMagic = 0x44727653;
// Blocks nest at most this deep below the top level.
static const int32 kMaxNestingLevel = 8;
// Larger files are refused as a whole, not cut.
static const off_t kMaxSettingsFileSize = 32767;
static const size_t kSettingsPathSize = 320;

// The caller sees only an opaque pointer to this. The strings in settings point into text, so the
// two have to be freed together.
struct settings_handle {
    uint32 magic;
    driver_settings settings;
    char* text;
};

static settings_handle* checked_handle(void* handle)
{
    settings_handle* settings = (settings_handle*)handle;
    if (settings == nullptr || settings->magic != kSettingsMagic)
        return nullptr;
    return settings;
}

// #pragma mark - parsing

static bool is_blank(char c)
{
    // A newline is no blank, as it ends the list of values. The cast is needed because isspace()
    // is undefined for negative char values.
    return c != '\n' && c != '\0' && isspace((unsigned char)c);
}

// A semicolon separates parameters just as a newline does, so "a 1; b 2" holds two of them.
static bool is_line_end(char c)
{
    return c == '\n' || c == ';';
}

// Before a parameter name: white space, line ends and comments.
static void skip_to_name(char*& pos)
{
    while (true) {
        // A comment is skipped up to its newline, which the next round then passes as white space.
        if (*pos == '#') {
            while (*pos != '\0' && *pos != '\n')
                pos++;
        } else if (*pos != '\0' && (isspace((unsigned char)*pos) || *pos == ';')) {
            pos++;
        } else {
            return;
        }
    }
}

// Reads one word at `pos`, removing quotes and escape backslashes in place.
// `pos` is left at the character that ended the word, which is returned in
// `terminator` because the word's NUL may now stand there; a closing quote
// is passed and reported as a blank.
static status_t read_word(char*& pos, char*& word, bool equalEnds, char& terminator)
{
    // Either kind of quote can open a word, and only the same kind closes it.
    char quote = (*pos == '"' || *pos == '\'') ? *pos : '\0';
    if (quote != '\0')
        pos++;
    word = pos;
    // The output position never gets ahead of the reading position, since quotes and backslashes
    // only make the word shorter. That is what allows writing into the text being read.
    char* out = pos;
    while (true) {
        char c = *pos;
        if (c == '\0') {
            // The text may end after an unquoted word, but not inside a quoted one.
            if (quote != '\0')
                return STATUS_BAD_DATA;
            break;
        }
        if (c == '\\') {
            if (pos[1] == '\0')
                return STATUS_BAD_DATA;
            *out++ = pos[1];
            pos += 2;
            continue;
        }
        if (quote != '\0') {
            if (c == quote) {
                pos++;
                *out = '\0';
                terminator = ' ';
                return STATUS_OK;
            }
        } else if (isspace((unsigned char)c) || c == ';' || (equalEnds && c == '=')) {
            break;
        }
        *out++ = c;
        pos++;
    }
    terminator = *pos;
    *out = '\0';
    return STATUS_OK;
}

// After a word: whether another value follows on the same line. Passes
// blanks and at most one line end; stops at a second line end, "{", "}", "#"
// and the end of the text. An unquoted word's terminator stood at `pos` and
// may have been overwritten by the word's NUL; a quoted word's did not.
static bool value_follows(char*& pos, char terminator, bool quoted)
{
    // The equals sign itself announces a value, and it must be passed here because the NUL may
    // have replaced it.
    if (!quoted && terminator == '=') {
        pos++;
        return true;
    }
    char c = quoted ? *pos : terminator;
    bool passedLineEnd = false;
    while (true) {
        // One line end may be passed to find a "{" on the next line. In "a\n{" the block belongs
        // to a. In "a\n\n{" the scan stops at the second line end, and it does not.
        if (is_line_end(c) && !passedLineEnd)
            passedLineEnd = true;
        else if (!is_blank(c))
            break;
        pos++;
        c = *pos;
    }
    if (is_line_end(c) || c == '{' || c == '}' || c == '#' || c == '\0')
        return false;
    // A word found after a line end is the next parameter's name and not a value.
    return !passedLineEnd;
}

// Grows the array by one element and copies the item in. On failure the array and count stay as
// they were, so the caller can still free them.
template <typename Type>
static bool append(Type*& array, int32& count, const Type& item)
{
    Type* grown = (Type*)realloc(array, (count + 1) * sizeof(Type));
    if (grown == nullptr)
        return false;
    grown[count++] = item;
    array = grown;
    return true;
}

// Frees the arrays of a whole subtree. The names and values are not freed one by one, as they lie
// in the handle's text.
static void free_parameters(driver_parameter* parameters, int32 count)
{
    for (int32 i = count - 1; i >= 0; i--) {
        free_parameters(parameters[i].parameters, parameters[i].parameter_count);
        free(parameters[i].values);
    }
    free(parameters);
}

// Parses one level until its closing brace, or until the end of the text at level 0. On failure,
// the parameters already appended stay in the caller's array for the caller to free.
static status_t parse_parameters(char*& pos, driver_parameter*& parameters, int32& count,
                                 int32 level)
{
    // The top level is 0, so eight nested blocks are accepted and a ninth fails.
    if (level > kMaxNestingLevel)
        return STATUS_LINK_LIMIT;

    while (true) {
        skip_to_name(pos);
        // The text may only end at the top level; inside a block the closing brace is missing.
        if (*pos == '\0')
            return level == 0 ? STATUS_OK : STATUS_ERROR;
        if (*pos == '}') {
            if (level == 0)
                return STATUS_ERROR;
            pos++;
            return STATUS_OK;
        }

        driver_parameter parameter = {};
        char terminator;
        // This has to be noted before read_word() moves pos past the quote, because
        // value_follows() depends on it.
        bool quoted = *pos == '"' || *pos == '\'';
        status_t status = read_word(pos, parameter.name, true, terminator);
        bool discard = false;
        bool more = status == STATUS_OK && value_follows(pos, terminator, quoted);
        while (status == STATUS_OK && more) {
            // An equals sign is a separator only up to the first value. In "a = b c=d" the values
            // are "b" and "c=d", while "a b=c" gives "b" and "c".
            bool first = parameter.value_count == 0;
            while (is_blank(*pos))
                pos++;
            if (first && *pos == '=') {
                pos++;
                while (is_blank(*pos))
                    pos++;
            }
            // An equals sign was followed by the end of the block or text. The parameter is
            // dropped without an error, and pos stays put so that the next round handles the brace
            // or the end.
            if (*pos == '}' || *pos == '\0') {
                discard = true;
                break;
            }
            char* value;
            quoted = *pos == '"' || *pos == '\'';
            status = read_word(pos, value, first, terminator);
            if (status != STATUS_OK)
                break;
            if (!append(parameter.values, parameter.value_count, value))
                status = STATUS_NO_MEMORY;
            else
                more = value_follows(pos, terminator, quoted);
        }
        if (status != STATUS_OK || discard) {
            free(parameter.values);
            if (status != STATUS_OK)
                return status;
            continue;
        }

        // value_follows() stops on the brace without passing it, which is how the block is
        // recognised here.
        if (*pos == '{') {
            pos++;
            status =
                parse_parameters(pos, parameter.parameters, parameter.parameter_count, level + 1);
        }
        // The copy in the array takes over the value and parameter arrays. They are freed below
        // only if that handover did not happen.
        if (status == STATUS_OK && !append(parameters, count, parameter))
            status = STATUS_NO_MEMORY;
        if (status != STATUS_OK) {
            free_parameters(parameter.parameters, parameter.parameter_count);
            free(parameter.values);
            return status;
        }
    }
}

// Takes over `text` (freed on failure).
static settings_handle* parse_text(char* text)
{
    settings_handle* handle = (settings_handle*)malloc(sizeof(settings_handle));
    if (handle == nullptr) {
        free(text);
        return nullptr;
    }
    handle->magic = kSettingsMagic;
    handle->settings.parameter_count = 0;
    handle->settings.parameters = nullptr;
    handle->text = text;
    // Null text is valid and gives a handle without parameters.
    if (text != nullptr) {
        char* pos = text;
        status_t status =
            parse_parameters(pos, handle->settings.parameters, handle->settings.parameter_count, 0);
        if (status != STATUS_OK) {
            // The handle is complete enough by now for this to free the partial tree together with
            // the text.
            unload_driver_settings(handle);
            return nullptr;
        }
    }
    return handle;
}

// Parses a copy, since the parser writes into its input. The caller's string stays unchanged and
// need not outlive the call.
void* parse_driver_settings_string(const char* text)
{
    char* copy = nullptr;
    if (text != nullptr) {
        copy = strdup(text);
        if (copy == nullptr)
            return nullptr;
    }
    return parse_text(copy);
}

// Frees the arrays, the text and the handle, which ends the life of every string and parameter
// pointer obtained from it.
status_t unload_driver_settings(void* _handle)
{
    settings_handle* handle = checked_handle(_handle);
    if (handle == nullptr)
        return STATUS_BAD_VALUE;
    free_parameters(handle->settings.parameters, handle->settings.parameter_count);
    free(handle->text);
    handle->magic = 0;
    free(handle);
    return STATUS_OK;
}

status_t delete_driver_settings(void* handle)
{
    return unload_driver_settings(handle);
}

// #pragma mark - loading

void* load_driver_settings_file(int fd)
{
    struct stat stat;
    // Empty files are refused too, so they give null and not an empty handle.
    if (boot::fstat(fd, &stat) < 0 || stat.st_size < 1 || stat.st_size > kMaxSettingsFileSize)
        return nullptr;
    char* text = (char*)malloc((size_t)stat.st_size + 1);
    if (text == nullptr)
        return nullptr;
    ssize_t bytesRead = boot::read(fd, text, (size_t)stat.st_size);
    // A short read counts as failure, because settings cut off in the middle could still parse and
    // mean something else.
    if (bytesRead != stat.st_size) {
        free(text);
        return nullptr;
    }
    // The extra byte allocated above holds this NUL, which the parser needs to find the end.
    text[stat.st_size] = '\0';
    return parse_text(text);
}

void* load_driver_settings(const char* name)
{
    if (name == nullptr)
        return nullptr;

    // Settings in the kernel arguments come before any file. If the name matches but its text does
    // not parse, the result is null and no file is tried.
    for (driver_settings_entry* entry = gKernelArgs.driver_settings_list; entry != nullptr;
         entry = entry->next) {
        if (strcmp(entry->name, name) == 0)
            return parse_driver_settings_string(entry->buffer);
    }

    char path[kSettingsPathSize];
    // An absolute path is used as it is, and any other name is looked up in the driver settings
    // directory.
    if (name[0] == '/')
        snprintf(path, sizeof(path), "%s", name);
    else
        snprintf(path, sizeof(path), "%s%s%s", "/boot/home/config/settings", "/kernel/drivers/",
                 name);
    int fd = boot::open(path, O_RDONLY);
    if (fd < 0)
        return nullptr;
    void* handle = load_driver_settings_file(fd);
    boot::close(fd);
    return handle;
}

// #pragma mark - lookups

const driver_settings* get_driver_settings(void* _handle)
{
    // The result points into the handle, so it must not be used after the handle is unloaded.
    settings_handle* handle = checked_handle(_handle);
    return handle != nullptr ? &handle->settings : nullptr;
}

static const driver_parameter* find_parameter(void* _handle, const char* key)
{
    settings_handle* handle = checked_handle(_handle);
    if (handle == nullptr || key == nullptr)
        return nullptr;
    // Searching from the end lets the last of several equal names win: "a 1; a 2" gives 2.
    // Parameters inside blocks are not searched.
    for (int32 i = handle->settings.parameter_count - 1; i >= 0; i--) {
        if (strcmp(handle->settings.parameters[i].name, key) == 0)
            return &handle->settings.parameters[i];
    }
    return nullptr;
}

// Returns the first value only. unknownValue stands for a missing parameter and noArgValue for one
// without values, so a caller can tell "a" from no a at all.
const char* get_driver_parameter(void* handle, const char* key, const char* unknownValue,
                                 const char* noArgValue)
{
    const driver_parameter* parameter = find_parameter(handle, key);
    if (parameter == nullptr)
        return unknownValue;
    if (parameter->value_count == 0)
        return noArgValue;
    return parameter->values[0];
}

// Looks at the first value only and ignores case in the words. A value that is in neither list
// gives unknownValue, the same as a missing parameter.
bool get_driver_boolean_parameter(void* handle, const char* key, bool unknownValue, bool noArgValue)
{
    const driver_parameter* parameter = find_parameter(handle, key);
    if (parameter == nullptr)
        return unknownValue;
    if (parameter->value_count == 0)
        return noArgValue;

    static const char* const kTrue[] = {"true", "yes", "on", "enable", "enabled"};
    static const char* const kFalse[] = {"false", "no", "off", "disable", "disabled"};
    const char* value = parameter->values[0];
    if (strcmp(value, "1") == 0)
        return true;
    if (strcmp(value, "0") == 0)
        return false;
    for (const char* word : kTrue) {
        if (strcasecmp(value, word) == 0)
            return true;
    }
    for (const char* word : kFalse) {
        if (strcasecmp(value, word) == 0)
            return false;
    }
    return unknownValue;
}

// #pragma mark - writing back

namespace
{

// Counts every piece and writes pieces while they still fit with room for
// the terminating NUL.
struct SettingsWriter {
    char* buffer;
    size_t size;
    size_t written = 0;
    size_t needed = 0;
    // Set by the first piece that does not fit and never cleared.
    bool full = false;

    void Put(const char* text, size_t length)
    {
        // The strict comparison keeps one byte free for the NUL. Once a piece has been left out,
        // later ones are not written even if they would fit, so the buffer holds an unbroken
        // beginning of the text.
        if (!full && written + length < size) {
            memcpy(buffer + written, text, length);
            written += length;
        } else {
            full = true;
        }
        needed += length;
    }
    void Put(const char* text) { Put(text, strlen(text)); }

    // Quotes a word that is empty or contains white space, a semicolon or a double quote, since it
    // would not be read back as one word otherwise. For example, a"b is written as "a\"b".
    void PutWord(const char* word)
    {
        bool quote = word[0] == '\0';
        for (const char* c = word; *c != '\0'; c++) {
            if (isspace((unsigned char)*c) || *c == ';' || *c == '"')
                quote = true;
        }
        if (!quote) {
            Put(word);
            return;
        }
        Put("\"", 1);
        for (const char* c = word; *c != '\0'; c++) {
            if (*c == '"')
                Put("\\", 1);
            Put(c, 1);
        }
        Put("\"", 1);
    }

    void PutTabs(int32 level)
    {
        for (int32 i = 0; i < level; i++)
            Put("\t", 1);
    }

    // Writes one level and calls itself for blocks. Without flat, each parameter has its own line,
    // indented by one tab per level. With flat, two plain parameters come out as "a = 1; b = 2".
    void PutParameters(const driver_parameter* parameters, int32 count, int32 level, bool flat)
    {
        for (int32 i = 0; i < count; i++) {
            const driver_parameter& parameter = parameters[i];
            if (!flat)
                PutTabs(level);
            PutWord(parameter.name);
            if (parameter.value_count > 0) {
                Put(" =", 2);
                for (int32 v = 0; v < parameter.value_count; v++) {
                    Put(" ", 1);
                    PutWord(parameter.values[v]);
                }
            }
            if (parameter.parameter_count > 0) {
                Put(" {", 2);
                if (!flat)
                    Put("\n", 1);
                PutParameters(parameter.parameters, parameter.parameter_count, level + 1, flat);
                if (!flat) {
                    PutTabs(level);
                    Put("}\n", 2);
                } else {
                    Put("}", 1);
                }
            } else if (!flat) {
                Put("\n", 1);
            } else if (i + 1 < count) {
                Put("; ", 2);
            }
        }
    }
};

} // namespace

// Writes the settings as text. bufferSize is the room available on entry and the room needed, with
// the NUL, on return.
status_t get_driver_settings_string(void* _handle, char* buffer, ssize_t* bufferSize, bool flat)
{
    settings_handle* handle = checked_handle(_handle);
    if (handle == nullptr || buffer == nullptr || bufferSize == nullptr || *bufferSize <= 0)
        return STATUS_BAD_VALUE;
    // A handle without parameters is reported as an error with size 0, and the buffer is not
    // written to.
    if (handle->settings.parameter_count == 0) {
        *bufferSize = 0;
        return STATUS_BAD_VALUE;
    }
    SettingsWriter writer = {buffer, (size_t)*bufferSize};
    writer.PutParameters(handle->settings.parameters, handle->settings.parameter_count, 0, flat);
    // Put() keeps written below the size, so this index is within the buffer even after an
    // overflow.
    buffer[writer.written] = '\0';
    *bufferSize = (ssize_t)(writer.needed + 1);
    // A caller can repeat the call with the size returned. The setting "a 1" becomes "a = 1" with
    // a newline and needs 7 bytes; a buffer of 4 receives "a =", the size 7 and
    // STATUS_BUFFER_OVERFLOW.
    return writer.full ? STATUS_BUFFER_OVERFLOW : STATUS_OK;
}
