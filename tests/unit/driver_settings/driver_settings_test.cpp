/*
 * Tests the parser for driver settings text, lookups in the parsed tree, writing the tree back as
 * text, and the list of settings texts handed to the kernel. The parser tests compare a compact
 * dump of the tree with an expected string. The fixture tests fill the list in gKernelArgs from
 * strings, boot arguments or files in an in-memory directory tree, then read options back through
 * the loader's calls. They share one simulated machine and that global list, whose head is cleared
 * before each test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>

#include <string>
#include <vector>

#include "firmware/Machine.h"
#include "loader/driver_settings.h"
#include "loader/kernel_args.h"
#include "loader/safemode.h"
#include "loader/vfs.h"
#include "unit/vfs/MemoryTree.h"

namespace
{

using test::MemoryDirectory;
using test::MemoryFile;

std::string dump(const driver_parameter* parameters, int32 count)
{
    std::string text;
    for (int32 i = 0; i < count; i++) {
        const driver_parameter& parameter = parameters[i];
        if (!text.empty())
            text += " ";
        text += std::string("<") + parameter.name + ">";
        for (int32 v = 0; v < parameter.value_count; v++)
            text += std::string(v == 0 ? "=" : ",") + "<" + parameter.values[v] + ">";
        if (parameter.parameter_count > 0)
            text += "{" + dump(parameter.parameters, parameter.parameter_count) + "}";
    }
    return text;
}

// The parsed form of a text, or "null" when it does not parse.
std::string parse(const std::string& text)
{
    void* handle = parse_driver_settings_string(text.c_str());
    if (handle == nullptr)
        return "null";
    const driver_settings* settings = get_driver_settings(handle);
    // The dump is a separate string, so it stays valid after the handle is unloaded.
    std::string result = dump(settings->parameters, settings->parameter_count);
    EXPECT_EQ(unload_driver_settings(handle), STATUS_OK);
    return result;
}

// Puts a leaf inside `depth` blocks: depth 2 gives "n0 {", "n1 {", "leaf", "}", "}" on separate
// lines. The table below uses it for the nesting limit, where 8 levels parse and 9 do not.
std::string nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; i++)
        text += "n" + std::to_string(i) + " {\n";
    text += "leaf\n";
    for (int i = 0; i < depth; i++)
        text += "}\n";
    return text;
}

TEST(DriverSettings, ParsesTheTextFormat)
{
    // The less obvious rules: "=" only separates words, so "a=b=c" has two values. A brace
    // touching a word belongs to the word, which is why "a {b}" never closes its block and fails,
    // while "a {b }" parses. Quotes and backslashes turn off special characters, and an unfinished
    // one fails the whole text. A parameter cut off right after "=" is dropped without an error.
    struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"a 1\nb 2", "<a>=<1> <b>=<2>"},
        {"a 1; b 2", "<a>=<1> <b>=<2>"},
        {"a 1 # comment\nb", "<a>=<1> <b>"},
        {"# only a comment", ""},
        {"a = 1 2", "<a>=<1>,<2>"},
        {"a =1", "<a>=<1>"},
        {"a=b=c", "<a>=<b>,<c>"},
        {"a =\n", "<a>=<>"},
        {"a =", ""},
        {"a {\n b 1\n}", "<a>{<b>=<1>}"},
        {"a {b}", "null"},
        {"a {b }", "<a>{<b>}"},
        {"name{ x", "<name{>=<x>"},
        {"}", "null"},
        {"a {\n b 1\n", "null"},
        {"name \"two words\"", "<name>=<two words>"},
        {"name 'it''s'", "<name>=<it>,<s>"},
        {"name \"a;b=c{d}#e\nf\"", "<name>=<a;b=c{d}#e\nf>"},
        {"name a\\ b", "<name>=<a b>"},
        {"name \"q\\\"q\"", "<name>=<q\"q>"},
        {"name \"open", "null"},
        {"name x\\", "null"},
        {"a 1\n\n  b", "<a>=<1> <b>"},
        {"a\n{\nb\n}", "<a>{<b>}"},
        {"\t  a\t1\t", "<a>=<1>"},
        {nested(8), "<n0>{<n1>{<n2>{<n3>{<n4>{<n5>{<n6>{<n7>{<leaf>}}}}}}}}"},
        {nested(9), "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text), c.expected) << "text: " << c.text;
    // A null text counts as empty settings: the result is a real handle without parameters, and it
    // has to be unloaded like others.
    void* empty = parse_driver_settings_string(nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(get_driver_settings(empty)->parameter_count, 0);
    unload_driver_settings(empty);
}

TEST(DriverSettings, LookupsTakeTheLastKey)
{
    void* handle =
        parse_driver_settings_string("mode 1 2\nload_symbols\nmode 3\nflag Enable\nno off\n"
                                     "odd maybe\nblock {\n inner 1\n}\n");
    ASSERT_NE(handle, nullptr);
    // The last two arguments are the answers for a missing key and for a key without a value.
    // "mode" occurs twice and its last line wins, "load_symbols" has no value and gives "n", and
    // "missing" gives "u".
    EXPECT_STREQ(get_driver_parameter(handle, "mode", "u", "n"), "3");
    EXPECT_STREQ(get_driver_parameter(handle, "load_symbols", "u", "n"), "n");
    EXPECT_STREQ(get_driver_parameter(handle, "missing", "u", "n"), "u");
    EXPECT_STREQ(get_driver_parameter(handle, "inner", "u", "n"), "u"); // only the top level
    EXPECT_FALSE(get_driver_boolean_parameter(handle, "load_symbols", true, false));
    EXPECT_TRUE(get_driver_boolean_parameter(handle, "flag", false, false));
    EXPECT_FALSE(get_driver_boolean_parameter(handle, "no", true, true));
    // "maybe" is not a boolean word, so the answer for a missing key is returned. Asking with both
    // values shows that the last argument plays no part.
    EXPECT_TRUE(get_driver_boolean_parameter(handle, "odd", true, false));
    EXPECT_FALSE(get_driver_boolean_parameter(handle, "odd", false, true));
    EXPECT_EQ(unload_driver_settings(handle), STATUS_OK);

    struct {
        const char* value;
        bool expected;
    } booleans[] = {{"1", true},       {"TRUE", true},     {"yes", true},       {"On", true},
                    {"enabled", true}, {"0", false},       {"False", false},    {"NO", false},
                    {"off", false},    {"disable", false}, {"disabled", false}, {"01", true}};
    for (const auto& b : booleans) {
        // The last argument is the opposite of the expected result, so a value mistaken for a
        // missing one fails the check.
        void* settings = parse_driver_settings_string((std::string("key ") + b.value).c_str());
        // "01" is neither form: the unknown value (true here) comes back.
        EXPECT_EQ(get_driver_boolean_parameter(settings, "key", true, !b.expected), b.expected)
            << b.value;
        unload_driver_settings(settings);
    }

    EXPECT_EQ(unload_driver_settings(nullptr), STATUS_BAD_VALUE);
    // Memory that did not come from the parser is refused: there are no settings, and a lookup
    // gives its answer for a missing key.
    uint32 notAHandle[8] = {1, 2, 3};
    EXPECT_EQ(get_driver_settings(notAHandle), nullptr);
    EXPECT_STREQ(get_driver_parameter(notAHandle, "mode", "u", "n"), "u");
}

TEST(DriverSettings, WritesSettingsBackAsText)
{
    void* handle = parse_driver_settings_string(
        "plain 1 2\nquoted \"two words\" \"say \\\"hi\\\"\"\nblock {\n inner x\n deeper {\n  "
        "leaf\n }\n}\nlast");
    ASSERT_NE(handle, nullptr);
    // The output is normalized rather than a copy of the input: values follow " = ", only those
    // with blanks or quotes are quoted, inner quotes are escaped, and each level is indented by
    // one tab.
    const std::string text = "plain = 1 2\nquoted = \"two words\" \"say \\\"hi\\\"\"\n"
                             "block {\n\tinner = x\n\tdeeper {\n\t\tleaf\n\t}\n}\nlast\n";
    // In the flat form "; " separates parameters, but nothing follows a closing brace, hence
    // "}}last".
    const std::string flat =
        "plain = 1 2; quoted = \"two words\" \"say \\\"hi\\\"\"; block {inner = x; deeper "
        "{leaf}}last";
    char buffer[256];
    for (bool isFlat : {false, true}) {
        const std::string& expected = isFlat ? flat : text;
        // The size goes in as the buffer's capacity and comes back as the length of the full text
        // plus its terminator, so it must be set again before the next call.
        ssize_t size = sizeof(buffer);
        ASSERT_EQ(get_driver_settings_string(handle, buffer, &size, isFlat), STATUS_OK);
        EXPECT_EQ(std::string(buffer), expected);
        EXPECT_EQ(size, (ssize_t)expected.size() + 1);

        // Too small: what fits is written and terminated, the full size told.
        size = 20;
        // With the buffer full of 'x', a missing terminator would let strlen run to 20 or beyond.
        // The comparison then checks that what was written is a prefix of the full text.
        memset(buffer, 'x', sizeof(buffer));
        EXPECT_EQ(get_driver_settings_string(handle, buffer, &size, isFlat),
                  STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(size, (ssize_t)expected.size() + 1);
        EXPECT_LT(strlen(buffer), 20u);
        EXPECT_EQ(expected.compare(0, strlen(buffer), buffer), 0);
    }
    ssize_t zero = 0;
    EXPECT_EQ(get_driver_settings_string(handle, buffer, &zero, false), STATUS_BAD_VALUE);
    unload_driver_settings(handle);

    void* empty = parse_driver_settings_string("");
    ssize_t size = sizeof(buffer);
    // With no parameters there is nothing to write: the call fails and sets the size to 0, even
    // though the buffer is large enough.
    EXPECT_EQ(get_driver_settings_string(empty, buffer, &size, false), STATUS_BAD_VALUE);
    EXPECT_EQ(size, 0);
    unload_driver_settings(empty);
}

// Settings texts in the kernel's list live in kernel-argument memory, which
// the simulated machine provides.
class KernelSettings : public ::testing::Test
{
protected:
    // One machine for all tests: kernel-argument memory outlives a test.
    static sim::Machine& Machine()
    {
        // The lambda runs on the first call only. The machine is never deleted, so list entries
        // allocated in one test stay valid in later ones.
        static sim::Machine* machine = [] {
            sim::Machine* newMachine = new sim::Machine;
            newMachine->StartPlatform();
            return newMachine;
        }();
        return *machine;
    }

    void SetUp() override
    {
        // The platform has to be started before AddEntry can allocate. Only the list head is reset
        // below; the old entries are not freed.
        Machine();
        gKernelArgs.driver_settings_list = nullptr;
    }

    // Adds the entry at the head, so the text added last comes first in the list. The size leaves
    // out the terminator. A failed assertion returns from this helper only, and the calling test
    // goes on.
    void AddEntry(const char* name, const char* text)
    {
        driver_settings_entry* entry =
            (driver_settings_entry*)kernel_args_malloc(sizeof(driver_settings_entry), 1);
        ASSERT_NE(entry, nullptr);
        memset((void*)entry, 0, sizeof(*entry));
        strlcpy(entry->name, name, sizeof(entry->name));
        entry->buffer = kernel_args_strdup(text);
        entry->size = (uint32)strlen(text);
        entry->next = gKernelArgs.driver_settings_list;
        gKernelArgs.driver_settings_list = entry;
    }
};

TEST_F(KernelSettings, SafeModeSeesTheNewestTextThenTheKernelSettings)
{
    ASSERT_EQ(add_safe_mode_settings("disable_smp true\nold_only yes\n"), STATUS_OK);
    ASSERT_EQ(add_safe_mode_settings("disable_smp false\nlong 0123456789abcdefghij\n"), STATUS_OK);
    EXPECT_EQ(add_safe_mode_settings(""), STATUS_OK);
    // The head is still the second text: the empty one was accepted but added no entry.
    driver_settings_entry* newest = gKernelArgs.driver_settings_list;
    ASSERT_NE(newest, nullptr);
    EXPECT_STREQ(newest->name, "/safemode/");
    EXPECT_EQ((size_t)newest->size, strlen("disable_smp false\nlong 0123456789abcdefghij\n"));

    // The newest text says false and overrides the default of true. "old_only" is set only in the
    // older text, so the default of false comes back.
    EXPECT_FALSE(get_safemode_boolean("disable_smp", true));
    EXPECT_FALSE(get_safemode_boolean("old_only", false));
    size_t hiddenSize = 16;
    char hidden[16];
    // The older text is hidden, and there are no "kernel" settings.
    EXPECT_EQ(get_safemode_option("old_only", hidden, &hiddenSize), STATUS_ENTRY_NOT_FOUND);

    char buffer[64];
    size_t size = sizeof(buffer);
    ASSERT_EQ(get_safemode_option("long", buffer, &size), STATUS_OK);
    EXPECT_STREQ(buffer, "0123456789abcdefghij");
    // The size returned here is the length without the terminator, unlike that of
    // get_driver_settings_string().
    EXPECT_EQ(size, 20u);

    // Not in safe mode and no "kernel" settings; then from the kernel settings.
    size = sizeof(buffer);
    EXPECT_EQ(get_safemode_option("disable_apic", buffer, &size), STATUS_ENTRY_NOT_FOUND);
    AddEntry("kernel", "disable_apic Enable\nbare\n");
    // Once a "kernel" entry exists, the error changes: an option that is absent or has no value is
    // now a missing name, no longer a missing entry.
    EXPECT_EQ(get_safemode_option("missing", buffer, &size), STATUS_NAME_NOT_FOUND);
    EXPECT_EQ(get_safemode_option("bare", buffer, &size), STATUS_NAME_NOT_FOUND);
    EXPECT_FALSE(get_safemode_boolean("disable_apic", true)); // "Enable" is not true here
    void* kernel = load_driver_settings("kernel");
    EXPECT_TRUE(get_driver_boolean_parameter(kernel, "disable_apic", false, false));
    unload_driver_settings(kernel);
}

TEST_F(KernelSettings, BootArgumentsBecomeSafeModeTexts)
{
    // The empty argument is skipped and the null pointer ends the list even though the count is 5.
    // Two entries remain, with the later one at the head.
    const char* arguments[] = {"first 1", "", "second 2", nullptr, "never 3"};
    stage2_args args = {0, arguments, 5};
    EXPECT_EQ(add_stage2_driver_settings(&args), STATUS_OK);
    int count = 0;
    for (driver_settings_entry* entry = gKernelArgs.driver_settings_list; entry != nullptr;
         entry = entry->next)
        count++;
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(gKernelArgs.driver_settings_list->buffer, "second 2");
}

TEST_F(KernelSettings, FourGigabyteLimitFromEitherText)
{
    const uint64 GiB = 0x40000000;
    // The same option must work from either source. The memory counters are global and would carry
    // over between rounds, so they are reset each time.
    for (const char* source : {"kernel", "/safemode/"}) {
        gKernelArgs.driver_settings_list = nullptr;
        gKernelArgs.physical_memory_count = 0;
        gKernelArgs.ignored_physical_memory = 0;
        ASSERT_EQ(insert_physical_memory_range(0, 6 * GiB), STATUS_OK);
        AddEntry(source, "4gb_memory_limit true");
        EXPECT_EQ(apply_boot_settings(), STATUS_OK);
        // Of the 6 GiB inserted, the 2 GiB above the 4 GiB limit are counted as ignored.
        EXPECT_EQ((uint64)gKernelArgs.ignored_physical_memory, 2 * GiB) << source;
    }
}

TEST_F(KernelSettings, SettingsFileSizeLimits)
{
    struct {
        size_t size;
        bool loads;
    } cases[] = {{0, false}, {1, true}, {32767, true}, {32768, false}};
    for (const auto& c : cases) {
        // A single "k" padded with blanks is a valid text at each length, so only the size can
        // decide the outcome.
        std::string text(c.size, ' ');
        if (c.size > 0)
            text[0] = 'k';
        MemoryDisk* disk = new MemoryDisk((const uint8*)text.data(), text.size(), "settings");
        int fd = boot::open_node(disk, O_RDONLY);
        ASSERT_GE(fd, 0);
        void* handle = load_driver_settings_file(fd);
        EXPECT_EQ(handle != nullptr, c.loads) << c.size;
        // The handle is null for the sizes that are refused; unloading null just returns an error.
        unload_driver_settings(handle);
        boot::close(fd);
        disk->Release();

        // The same text in the kernel's list is parsed whatever its size.
        gKernelArgs.driver_settings_list = nullptr;
        if (c.size > 0) {
            AddEntry("big", text.c_str());
            void* listed = load_driver_settings("big");
            EXPECT_NE(listed, nullptr) << c.size;
            unload_driver_settings(listed);
        }
    }
}

// Claims more bytes than it can deliver.
class ShortFile : public MemoryFile
{
public:
    using MemoryFile::MemoryFile;
    // For the text "text" this reports 14 bytes while only 4 can be read, so loading the file
    // comes up short.
    off_t Size() const override { return MemoryFile::Size() + 10; }
};

TEST_F(KernelSettings, VolumeSettingsFilesGoToTheKernel)
{
    MemoryDirectory* volume = new MemoryDirectory;
    // Add() returns the added child, so the chain descends and `directory` ends up as the
    // innermost one, "drivers".
    MemoryDirectory* directory = volume->Add("home", new MemoryDirectory)
                                     ->Add("config", new MemoryDirectory)
                                     ->Add("settings", new MemoryDirectory)
                                     ->Add("kernel", new MemoryDirectory)
                                     ->Add("drivers", new MemoryDirectory);
    directory->Add("kernel", new MemoryFile("load_symbols true\n"));
    directory->Add("a_settings_file_with_a_very_long_name", new MemoryFile("x 1"));
    directory->Add("short", new ShortFile("text"));

    stage2_args args = {};
    ASSERT_EQ(load_driver_settings(&args, volume), STATUS_OK);
    std::vector<std::string> names;
    for (driver_settings_entry* entry = gKernelArgs.driver_settings_list; entry != nullptr;
         entry = entry->next)
        names.push_back(entry->name);
    // Newest first: the directory lists in name order.
    EXPECT_EQ(names, (std::vector<std::string>{"kernel", "a_settings_file_with_a_very_lon"}));
    driver_settings_entry* kernel = gKernelArgs.driver_settings_list;
    EXPECT_STREQ(kernel->buffer, "load_symbols true\n");
    EXPECT_EQ((uint32)kernel->size, 18u);
    // One unreadable file does not fail the whole call, which returned STATUS_OK above; the error
    // appears only in the serial output.
    EXPECT_NE(Machine().Serial().find("Could not load \"short\" error 80000001"), std::string::npos)
        << Machine().Serial();
    void* handle = load_driver_settings("kernel");
    EXPECT_TRUE(get_driver_boolean_parameter(handle, "load_symbols", false, false));
    unload_driver_settings(handle);

    MemoryDirectory* empty = new MemoryDirectory;
    // A volume without the settings directory is reported as an error.
    EXPECT_EQ(load_driver_settings(&args, empty), STATUS_ENTRY_NOT_FOUND);
    empty->Release();
    volume->Release();
}

} // namespace
