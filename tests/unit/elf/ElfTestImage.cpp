/*
 * Builds small ELF images with the host compiler and gives tests three ways to work with them.
 * build_image() keeps the file's bytes together with what readelf reports, parsed from its text
 * output. ImageBytes finds headers, symbols and relocations in the raw bytes and returns
 * references, so tests can change them in place. ElfTest then passes bytes to the loader as an
 * in-memory file, on one simulated machine shared by the tests; its SetUp must run first, because
 * it resets the global kernel arguments and marks where the test's log begins.
 */
#include "ElfTestImage.h"

#include <fcntl.h>
#include <string.h>

#include <regex>
#include <sstream>

#include "loader/driver_settings.h"
#include "loader/kernel_args.h"
#include "loader/platform.h"
#include "loader/vfs.h"
#include "support/TestSupport.h"
#include "unit/vfs/MemoryTree.h"

namespace test
{

// norelro leaves out the relro segment, and noseparate-code lets code share a segment with
// read-only data.
const char* const kSharedFlags = "-shared -Wl,-z,norelro -Wl,-z,noseparate-code";
const char* const kPieFlags = "-pie -Wl,-z,norelro -Wl,-z,noseparate-code";
const char* const kRelroFlags = "-shared -Wl,-z,relro -Wl,-z,noseparate-code";
// The text segment address links this image at the start of the top 2 GiB of the address space.
const char* const kKernelFlags =
    "-shared -Wl,-z,norelro -Wl,-z,noseparate-code -Wl,-Ttext-segment=0xffffffff80000000";

namespace
{

// std::stoull throws if it finds no number, so a column that may be empty has to be tested before
// it gets here.
uint64 hex(const std::string& text)
{
    return std::stoull(text, nullptr, 16);
}

ReadElf parse_readelf(const std::string& text)
{
    static const std::regex entry(R"(^\s+Entry point address:\s+0x([0-9a-f]+))");
    // Captures type, offset, virtual address, file size, memory size and flags, skipping the
    // physical address. The flags are exactly three characters with blanks kept, such as "R E" or
    // "RW ".
    static const std::regex segment(R"(^\s+(\S+)\s+0x([0-9a-f]+) 0x([0-9a-f]+) 0x[0-9a-f]+ )"
                                    R"(0x([0-9a-f]+) 0x([0-9a-f]+) (...) 0x[0-9a-f]+$)");
    static const std::regex section(
        R"(^\s+\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s)");
    static const std::regex dynamic(R"(^\s+0x([0-9a-f]+)\s+\((\w+)\)\s+(\S+))");
    static const std::regex relocation(
        R"(^([0-9a-f]{16})\s+[0-9a-f]{16}\s+(R_X86_64_\w+)\s*(\S*)\s*\S*\s*([+-]?)\s*(\S*))");

    ReadElf elf;
    std::istringstream lines(text);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        // The first pattern that matches takes the line; headings and other lines that match none
        // are skipped.
        if (std::regex_search(line, match, entry)) {
            elf.entry = hex(match[1]);
        } else if (std::regex_search(line, match, segment)) {
            elf.segments.push_back(
                {match[1], hex(match[2]), hex(match[3]), hex(match[4]), hex(match[5]), match[6]});
        } else if (std::regex_search(line, match, section)) {
            elf.sections[match[1]] = {hex(match[2]), hex(match[3]), hex(match[4])};
        } else if (std::regex_search(line, match, dynamic)) {
            std::string value = match[3];
            int64 tag = (int64)hex(match[1]);
            // A row may name a table type instead of giving a number, so the name is turned back
            // into its tag. The "0x" test must precede the digit test, because "0x1000" also
            // starts with a digit and would be read as decimal 0. Other text values leave no
            // entry.
            if (value == "RELA")
                elf.dynamic[tag] = DT_RELA;
            else if (value == "REL")
                elf.dynamic[tag] = DT_REL;
            else if (value.rfind("0x", 0) == 0)
                elf.dynamic[tag] = hex(value);
            else if (isdigit((unsigned char)value[0]))
                elf.dynamic[tag] = std::stoull(value);
        } else if (std::regex_search(line, match, relocation)) {
            // Relative relocations print only their addend.
            ReadElf::Relocation entry{hex(match[1]), match[2], 0, 0};
            // For a relative relocation ending in "3f10", the third group holds that addend and
            // the fifth is empty. With a symbol, the third group is the symbol's value and the
            // fifth the addend, so "name - 4" gives -4.
            if (match[5].length() == 0) {
                entry.addend = match[3].length() > 0 ? (int64)hex(match[3]) : 0;
            } else {
                entry.symbolValue = hex(match[3]);
                entry.addend = (match[4] == "-" ? -1 : 1) * (int64)hex(match[5]);
            }
            elf.relocations.push_back(entry);
        }
    }
    return elf;
}

} // namespace

// Returns the first match, with empty flags matching any. The pointer refers into `segments` and
// is valid only as long as that vector is unchanged.
const ReadElf::Segment* ReadElf::Find(const std::string& type, const std::string& flags) const
{
    for (const Segment& segment : segments) {
        if (segment.type == type && (flags.empty() || segment.flags == flags))
            return &segment;
    }
    return nullptr;
}

// Each combination of flags and stripping is built once per process. References into the map stay
// valid when other images are added. If a command fails, the entry already made stays empty, and
// later calls with the same key return it without building again.
const TestImage& build_image(const std::string& flags, bool strip)
{
    static std::map<std::string, TestImage> sImages;
    std::string key = flags + (strip ? " (stripped)" : "");
    auto found = sImages.find(key);
    if (found != sImages.end())
        return found->second;

    TempDir dir;
    std::string image = dir / "image";
    TestImage& result = sImages[key];
    std::string output;
    // Stripping comes before readelf so that the parsed data describes the bytes returned.
    // LC_ALL=C and -W keep the wording and the one-line rows that the patterns rely on.
    if (!run("cc -O1 -fPIC -ffreestanding -nostdlib " + flags + " -o " + image + " " +
             ORVIA_SOURCE_DIR + "/tests/unit/elf/test_image.c") ||
        (strip && !run("strip --strip-all " + image)) ||
        !run("LC_ALL=C readelf -W -h -l -S -d -r " + image, &output))
        return result;
    result.bytes = read_file(image);
    result.elf = parse_readelf(output);
    return result;
}

Elf64_Phdr& ImageBytes::Program(int index)
{
    return At<Elf64_Phdr>(Header().e_phoff + index * sizeof(Elf64_Phdr));
}

// `writable` matters only for PT_LOAD, where it tells the data segment from the read-only ones;
// for other types the first header is returned.
Elf64_Phdr& ImageBytes::Program(uint32 type, bool writable)
{
    for (int i = 0; i < Header().e_phnum; i++) {
        Elf64_Phdr& header = Program(i);
        if (header.p_type == type &&
            (type != PT_LOAD || ((header.p_flags & PF_W) != 0) == writable))
            return header;
    }
    throw std::runtime_error("no such program header");
}

Elf64_Shdr& ImageBytes::Section(const std::string& name)
{
    Elf64_Ehdr& header = Header();
    // Section names are stored as offsets into this string table, which the file header points to
    // by index.
    Elf64_Shdr& names = At<Elf64_Shdr>(header.e_shoff + header.e_shstrndx * sizeof(Elf64_Shdr));
    for (int i = 0; i < header.e_shnum; i++) {
        Elf64_Shdr& section = At<Elf64_Shdr>(header.e_shoff + i * sizeof(Elf64_Shdr));
        if (name == (const char*)fBytes.data() + names.sh_offset + section.sh_name)
            return section;
    }
    throw std::runtime_error("no section " + name);
}

Elf64_Dyn& ImageBytes::Dynamic(int64 tag)
{
    Elf64_Phdr& dynamic = Program(PT_DYNAMIC);
    // The search is bounded by the segment's file size and does not stop at DT_NULL, so the
    // terminating entry can be looked up too.
    for (uint64 offset = 0; offset < dynamic.p_filesz; offset += sizeof(Elf64_Dyn)) {
        Elf64_Dyn& entry = At<Elf64_Dyn>(dynamic.p_offset + offset);
        if (entry.d_tag == tag)
            return entry;
    }
    throw std::runtime_error("no dynamic entry " + std::to_string(tag));
}

Elf64_Rela& ImageBytes::Relocation(uint32 type)
{
    // Searches .rela.dyn only, so relocations kept in another table, such as .rela.plt, are not
    // found.
    Elf64_Shdr& table = Section(".rela.dyn");
    for (uint64 offset = 0; offset < table.sh_size; offset += sizeof(Elf64_Rela)) {
        Elf64_Rela& entry = At<Elf64_Rela>(table.sh_offset + offset);
        if (ELF64_R_TYPE(entry.r_info) == type)
            return entry;
    }
    throw std::runtime_error("no relocation of type " + std::to_string(type));
}

Elf64_Sym& ImageBytes::DynamicSymbol(uint32 index)
{
    // The index is not checked against the table size; index 0 is the reserved null symbol.
    return At<Elf64_Sym>(Section(".dynsym").sh_offset + index * sizeof(Elf64_Sym));
}

// With p_vaddr 0x2000 and p_offset 0x1000, address 0x2010 gives 0x1010. An address in the
// zero-filled part beyond p_filesz has no file offset and throws.
uint64 ImageBytes::FileOffset(uint64 address)
{
    for (int i = 0; i < Header().e_phnum; i++) {
        Elf64_Phdr& header = Program(i);
        if (header.p_type == PT_LOAD && address >= header.p_vaddr &&
            address < header.p_vaddr + header.p_filesz)
            return header.p_offset + (address - header.p_vaddr);
    }
    throw std::runtime_error("address not in the file");
}

sim::Machine& ElfTest::Machine()
{
    static sim::Machine* machine = [] {
        sim::Machine* newMachine = new sim::Machine;
        newMachine->StartPlatform();
        return newMachine;
    }();
    return *machine;
}

void ElfTest::SetUp()
{
    Machine();
    gKernelArgs.kernel_image = nullptr;
    gKernelArgs.preloaded_images = nullptr;
    InitWithKernelSettings("load_symbols true\n");
    // Marked last, so that Log() leaves out output from the machine's start and from elf_init().
    fLogStart = Machine().Serial().size();
}

void ElfTest::InitWithKernelSettings(const char* text)
{
    gKernelArgs.driver_settings_list = nullptr;
    if (text != nullptr) {
        driver_settings_entry* entry =
            (driver_settings_entry*)kernel_args_malloc(sizeof(driver_settings_entry), 1);
        ASSERT_NE(entry, nullptr);
        memset((void*)entry, 0, sizeof(*entry));
        strlcpy(entry->name, "kernel", sizeof(entry->name));
        entry->buffer = kernel_args_strdup(text);
        entry->size = (uint32)strlen(text);
        gKernelArgs.driver_settings_list = entry;
    }
    // The entry is in the list only while elf_init() runs; code called later sees no kernel
    // settings. A null text initializes with an empty list.
    elf_init();
    gKernelArgs.driver_settings_list = nullptr;
}

status_t ElfTest::Load(const std::vector<uint8>& bytes, preloaded_elf64_image** _image, ino_t inode)
{
    MemoryDirectory* directory = new MemoryDirectory;
    directory->Add("image",
                   new MemoryFile(std::string(bytes.begin(), bytes.end()), SIZE_MAX, inode));
    int fd = boot::open_from(directory, "image", O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    preloaded_image* image = nullptr;
    status_t status = elf_load_image(fd, &image);
    // The image is still used after the file and directory are gone, as LoadAndRelocate() does.
    boot::close(fd);
    directory->Release();
    *_image = static_cast<preloaded_elf64_image*>(image);
    return status;
}

preloaded_elf64_image* ElfTest::LoadAndRelocate(const std::vector<uint8>& bytes)
{
    preloaded_elf64_image* image = nullptr;
    EXPECT_EQ(Load(bytes, &image), STATUS_OK) << Log();
    // A failed load may leave the image null, so callers must check the result before using it.
    if (image != nullptr)
        EXPECT_EQ(elf_relocate_image(image), STATUS_OK) << Log();
    return image;
}

std::string ElfTest::Log()
{
    // The serial line sends each line feed as a carriage return and a line feed.
    std::string log = Machine().Serial().substr(fLogStart);
    for (size_t at; (at = log.find("\r\n")) != std::string::npos;)
        log.erase(at, 1);
    return log;
}

uint8* ElfTest::LoaderAddress(uint64 kernelAddress)
{
    void* address = nullptr;
    EXPECT_EQ(platform_kernel_address_to_bootloader_address(kernelAddress, &address), STATUS_OK);
    return (uint8*)address;
}

uint64 ElfTest::KernelAddress(const void* address)
{
    uint64 kernelAddress = 0;
    EXPECT_EQ(platform_bootloader_address_to_kernel_address((void*)address, &kernelAddress),
              STATUS_OK);
    return kernelAddress;
}

} // namespace test
