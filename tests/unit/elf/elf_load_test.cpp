#include <fcntl.h>
#include <string.h>

#include <set>

#include "ElfTestImage.h"
#include "loader/kernel_args.h"
#include "loader/vfs.h"
#include "support/ImagePartition.h"
#include "support/TestSupport.h"
#include "unit/vfs/MemoryTree.h"

extern file_system_module_info gFATFileSystemModule;

namespace
{

using test::build_image;
using test::ElfTest;
using test::ImageBytes;
using test::MemoryDirectory;
using test::MemoryFile;
using test::ReadElf;
using test::TestImage;

const uint64 kPage = 4096;

class ElfLoad : public ElfTest
{
protected:
    // The region holds the segment's file bytes at its page offset and
    // zeros before them and up to its end.
    void ExpectSegment(const elf_region& region, const ReadElf::Segment& segment,
                       const std::vector<uint8>& file)
    {
        // The region is the segment widened to whole pages. With vaddr 0x3e10, filesz 0x200 and
        // memsz 0x300 it starts at 0x3000 + delta and has 0x1110 rounded up to 0x2000 bytes; the
        // file's bytes fill 0xe10 to 0x1010 and the rest must be zero.
        EXPECT_EQ(uint64(region.start), ROUND_DOWN(segment.vaddr, kPage) + region.delta);
        EXPECT_EQ(uint64(region.size), ROUND_UP(segment.vaddr % kPage + segment.memsz, kPage));
        const uint8* loaded = LoaderAddress(region.start);
        uint64 pageOffset = segment.vaddr % kPage;
        // ASSERT ends the helper at the first wrong byte instead of reporting thousands of them.
        for (uint64 i = 0; i < pageOffset; i++)
            ASSERT_EQ(loaded[i], 0) << "at region offset " << i;
        EXPECT_EQ(memcmp(loaded + pageOffset, file.data() + segment.offset, segment.filesz), 0);
        // Covers both the memory the file does not fill (memsz above filesz) and the padding up to
        // the page's end.
        for (uint64 i = pageOffset + segment.filesz; i < region.size; i++)
            ASSERT_EQ(loaded[i], 0) << "at region offset " << i;
    }
};

TEST_F(ElfLoad, ImagesAreLoadedAndRelocatedAsReadelfDescribesThem)
{
    // The relocation types are compared as an exact set at the end of each case. If the toolchain
    // stops producing one of them, the test fails instead of quietly checking less.
    struct {
        const char* name;
        const char* flags;
        std::set<std::string> relocationTypes;
    } cases[] = {
        {"shared object",
         test::kSharedFlags,
         {"R_X86_64_64", "R_X86_64_GLOB_DAT", "R_X86_64_JUMP_SLOT", "R_X86_64_RELATIVE"}},
        {"shared object with relro",
         test::kRelroFlags,
         {"R_X86_64_64", "R_X86_64_GLOB_DAT", "R_X86_64_JUMP_SLOT", "R_X86_64_RELATIVE"}},
        {"position-independent executable", test::kPieFlags, {"R_X86_64_RELATIVE"}},
        {"kernel at its final address",
         test::kKernelFlags,
         {"R_X86_64_64", "R_X86_64_GLOB_DAT", "R_X86_64_JUMP_SLOT", "R_X86_64_RELATIVE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TestImage& built = build_image(c.flags);
        ASSERT_FALSE(built.bytes.empty());
        const ReadElf& elf = built.elf;
        // Find is given readelf's flag column with its blanks, "R E" and "RW ", so the spaces
        // matter.
        const ReadElf::Segment* text = elf.Find("LOAD", "R E");
        const ReadElf::Segment* data = elf.Find("LOAD", "RW ");
        const ReadElf::Segment* dynamic = elf.Find("DYNAMIC");
        ASSERT_TRUE(text != nullptr && data != nullptr && dynamic != nullptr);

        preloaded_elf64_image* image = nullptr;
        ASSERT_EQ(Load(built.bytes, &image), STATUS_OK) << Log();
        int64 delta = image->text_region.delta;
        EXPECT_EQ(int(image->elf_class), ELFCLASS64);
        // Text and data must move by the same distance, because code reaches data relative to its
        // own address and the linker fixed the gap between them.
        EXPECT_EQ(int64(image->data_region.delta), delta);
        // The segments have to be compared before elf_relocate_image runs, since relocations
        // overwrite bytes that here must still match the file.
        ExpectSegment(image->text_region, *text, built.bytes);
        ExpectSegment(image->data_region, *data, built.bytes);
        EXPECT_EQ(uint64(image->dynamic_section.start), dynamic->vaddr + delta);
        EXPECT_EQ(uint64(image->dynamic_section.size), dynamic->memsz);
        // The kept ELF header must equal the file's in all bytes but e_entry, which is moved by
        // delta to the address where the image now is. Patching a copy lets one memcmp check the
        // whole header.
        Elf64_Ehdr header;
        memcpy(&header, built.bytes.data(), sizeof(header));
        header.e_entry = elf.entry + delta;
        EXPECT_EQ(memcmp(&image->elf_header, &header, sizeof(header)), 0);
        // This image is linked for the address it runs at, so it may not be moved at all.
        if (strcmp(c.flags, test::kKernelFlags) == 0) {
            EXPECT_EQ(delta, 0);
            EXPECT_EQ(uint64(image->text_region.start), 0xffffffff80000000ull);
        }

        ASSERT_EQ(elf_relocate_image(image), STATUS_OK) << Log();
        // The dynamic section holds link addresses. Adding delta gives the kernel address, and the
        // record at this stage still holds pointers the loader itself can follow.
        EXPECT_EQ((uint8*)image->symbols.Pointer(),
                  LoaderAddress(delta + elf.dynamic.at(DT_SYMTAB)));
        EXPECT_EQ((uint8*)image->rela.Pointer(), LoaderAddress(delta + elf.dynamic.at(DT_RELA)));
        EXPECT_EQ(uint64(image->rela_length), elf.dynamic.at(DT_RELASZ));
        EXPECT_EQ(image->rel.Pointer(), nullptr);
        // An image without PLT relocations has no DT_JMPREL entry; the pointer must then be null.
        if (elf.dynamic.count(DT_JMPREL) != 0) {
            EXPECT_EQ((uint8*)image->plt_relocations.Pointer(),
                      LoaderAddress(delta + elf.dynamic.at(DT_JMPREL)));
            EXPECT_EQ(uint64(image->plt_relocations_length), elf.dynamic.at(DT_PLTRELSZ));
            EXPECT_EQ(uint64(image->plt_relocation_type), (uint64)DT_RELA);
        } else {
            EXPECT_EQ(image->plt_relocations.Pointer(), nullptr);
        }

        std::set<std::string> types;
        // Each place must hold delta + symbol + addend in 8 bytes. With delta 0x10000, a symbol at
        // 0x4010 and addend 8 give 0x14018. R_X86_64_RELATIVE uses no symbol, so an addend of
        // 0x2000 gives 0x12000.
        for (const ReadElf::Relocation& relocation : elf.relocations) {
            uint64 value;
            memcpy(&value, LoaderAddress(delta + relocation.offset), sizeof(value));
            uint64 symbol = relocation.type == "R_X86_64_RELATIVE" ? 0 : relocation.symbolValue;
            EXPECT_EQ(value, delta + symbol + relocation.addend)
                << relocation.type << " at " << std::hex << relocation.offset;
            types.insert(relocation.type);
        }
        EXPECT_EQ(types, c.relocationTypes);
    }
}

TEST_F(ElfLoad, SymbolTablesAreLoadedAsTheKernelSettingsSay)
{
    const TestImage& image = build_image(test::kSharedFlags);
    const TestImage& stripped = build_image(test::kSharedFlags, true);
    ASSERT_FALSE(image.bytes.empty() || stripped.bytes.empty());
    // The first text puts the setting into a known state and the second is the one tested, so a
    // row shows whether the second init changed, cleared or kept it. In the last row loading is
    // on, but a stripped file has no tables to load.
    struct {
        const char* before;
        const char* settings;
        bool stripped;
        bool loaded;
    } cases[] = {
        {"load_symbols false", "load_symbols true", false, true},
        {"load_symbols true", "load_symbols false", false, false},
        // A settings file without the key, or the key without a value, turns
        // symbol loading off; no settings at all leave it as it was.
        {"load_symbols true", "other_key 1", false, false},
        {"load_symbols true", "load_symbols", false, false},
        {"load_symbols true", nullptr, false, true},
        {"load_symbols false", nullptr, false, false},
        {"load_symbols true", "load_symbols true", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " then " + (c.settings ? c.settings : "none") +
                     (c.stripped ? ", stripped" : ""));
        InitWithKernelSettings(c.before);
        InitWithKernelSettings(c.settings);
        const TestImage& built = c.stripped ? stripped : image;
        preloaded_elf64_image* loaded = nullptr;
        ASSERT_EQ(Load(built.bytes, &loaded), STATUS_OK) << Log();
        if (!c.loaded) {
            EXPECT_EQ(loaded->debug_symbols.Pointer(), nullptr);
            EXPECT_EQ(loaded->debug_string_table.Pointer(), nullptr);
            EXPECT_EQ(uint32(loaded->debug_symbol_count), 0u);
            continue;
        }
        const ReadElf::Section& symtab = built.elf.sections.at(".symtab");
        const ReadElf::Section& strtab = built.elf.sections.at(".strtab");
        // Fatal because the comparisons below read that many bytes from the loaded tables. A
        // .symtab of 0x600 bytes at 24 bytes an entry holds 64 symbols.
        ASSERT_EQ(uint64(loaded->debug_symbol_count), symtab.size / sizeof(Elf64_Sym));
        ASSERT_EQ(uint64(loaded->debug_string_table_size), strtab.size);
        EXPECT_EQ(memcmp(loaded->debug_symbols.Pointer(), built.bytes.data() + symtab.offset,
                         symtab.size),
                  0);
        EXPECT_EQ(memcmp(loaded->debug_string_table.Pointer(), built.bytes.data() + strtab.offset,
                         strtab.size),
                  0);
    }
}

TEST_F(ElfLoad, FieldsTheLoaderDoesNotSetAreZero)
{
    const TestImage& built = build_image(test::kSharedFlags);
    // The record takes the place of a block that held other data.
    void* earlier = kernel_args_malloc(sizeof(preloaded_elf64_image), 1);
    // Fills a block of exactly the record's size with a nonzero pattern and frees it, so that the
    // next allocation of that size can get it back dirty.
    memset(earlier, 0xa5, sizeof(preloaded_elf64_image));
    kernel_args_free(earlier);

    preloaded_elf64_image* image = nullptr;
    ASSERT_EQ(Load(built.bytes, &image), STATUS_OK);
    // Without the same block the zero checks below would prove nothing, as fresh memory may be
    // zero anyway.
    ASSERT_EQ((void*)image, earlier);
    EXPECT_EQ(image->next.Get(), 0u);
    EXPECT_EQ(image->name.Get(), 0u);
    EXPECT_EQ(uint64(image->inode), 0u);
    EXPECT_EQ(int32(image->text_region.id), 0);
    EXPECT_EQ(int32(image->data_region.id), 0);
    const uint8 zeros[5] = {};
    EXPECT_EQ(memcmp(image->reserved_39, zeros, sizeof(zeros)), 0);
}

TEST_F(ElfLoad, FilesThatAreNoElf64LittleEndianImagesAreRefused)
{
    const TestImage& built = build_image(test::kSharedFlags);
    // Each row overwrites one byte, and a nonzero size then cuts the file. The short file writes
    // 0x7f over the magic's first byte, which is 0x7f already, so its only fault is being one byte
    // shorter than the 64-byte ELF header.
    struct {
        const char* name;
        size_t offset;
        uint8 value;
        size_t size;
    } cases[] = {
        {"short file", 0, 0x7f, 63},
        {"magic", 1, 'X', 0},
        {"32-bit class", EI_CLASS, 1, 0},
        {"big-endian", EI_DATA, 2, 0},
        {"no program headers", offsetof(Elf64_Ehdr, e_phoff), 0, 0},
        {"program header size", offsetof(Elf64_Ehdr, e_phentsize), 32, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8> bytes = built.bytes;
        // e_phoff is eight bytes wide, so it is cleared through the header instead of by the
        // single-byte write.
        if (c.offset == offsetof(Elf64_Ehdr, e_phoff))
            ImageBytes(bytes).Header().e_phoff = 0;
        else
            bytes[c.offset] = c.value;
        if (c.size != 0)
            bytes.resize(c.size);
        preloaded_elf64_image* image = nullptr;
        EXPECT_EQ(Load(bytes, &image), STATUS_BAD_TYPE);
        EXPECT_EQ(image, nullptr);
    }
}

// Once per inode of a file system: a file of another volume with the same
// inode number is another module.
TEST_F(ElfLoad, ModulesAreLoadedOncePerInodeAndListedNewestFirst)
{
    const TestImage& built = build_image(test::kSharedFlags);
    std::string bytes(built.bytes.begin(), built.bytes.end());
    const int volume = 0, otherVolume = 0;
    MemoryDirectory* first = new MemoryDirectory;
    MemoryDirectory* second = new MemoryDirectory;
    MemoryFile* shared = first->Add("alpha", new MemoryFile(bytes, SIZE_MAX, 7, &volume));
    shared->Acquire();
    second->Add("alpha", shared);
    second->Add("beta", new MemoryFile(bytes, SIZE_MAX, 8, &volume));
    second->Add("text", new MemoryFile("no image here", SIZE_MAX, 9, &volume));
    second->Add("delta", new MemoryFile(bytes, SIZE_MAX, 7, &otherVolume));

    EXPECT_EQ(elf_load_image(first, "alpha"), STATUS_OK) << Log();
    EXPECT_EQ(elf_load_image(second, "alpha"), STATUS_OK);
    EXPECT_EQ(elf_load_image(second, "beta"), STATUS_OK);
    EXPECT_EQ(elf_load_image(second, "text"), STATUS_BAD_TYPE);
    EXPECT_EQ(elf_load_image(second, "missing"), STATUS_ENTRY_NOT_FOUND);
    EXPECT_EQ(elf_load_image(second, "delta"), STATUS_OK);
    EXPECT_EQ(elf_load_image(second, "delta"), STATUS_OK);

    std::vector<std::pair<std::string, uint64>> listed;
    for (preloaded_image* image = gKernelArgs.preloaded_images; image != nullptr;
         image = image->next)
        listed.push_back({image->name.Pointer(), uint64(image->inode)});
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, uint64>>{
                          {"delta", 7}, {"beta", 8}, {"alpha", 7}}));

    // A module after a kernel that is no ELF64 image.
    preloaded_elf64_image kernel = {};
    kernel.elf_class = 1;
    gKernelArgs.kernel_image = &kernel;
    second->Add("gamma", new MemoryFile(bytes, SIZE_MAX, 10));
    EXPECT_EQ(elf_load_image(second, "gamma"), STATUS_ERROR);
    gKernelArgs.kernel_image = nullptr;

    first->Release();
    second->Release();
}

// A FAT volume has no inode numbers of its own: two modules of one directory
// are two modules, and the directory met again (as the module paths meet
// theirs) loads neither a second time.
TEST_F(ElfLoad, ModulesOfAFatVolumeAreLoadedOnceEach)
{
    const TestImage& built = build_image(test::kSharedFlags);
    test::TempDir dir;
    std::string image = dir / "fat.img", module = dir / "module";
    test::write_file(module, built.bytes.data(), built.bytes.size());
    std::string copy = "LC_ALL=C.UTF-8 mcopy -i " + image + " " + module + " ::/boot/";
    ASSERT_TRUE(test::run("truncate -s 40M " + image + " && mkfs.fat -F 32 " + image +
                          " >/dev/null && LC_ALL=C.UTF-8 mmd -i " + image + " ::/boot && " + copy +
                          "one && " + copy + "two"));
    test::ImagePartition partition(image);
    Directory* root = nullptr;
    ASSERT_EQ(gFATFileSystemModule.get_file_system(partition.Get(), &root), STATUS_OK);

    for (int pass = 0; pass < 2; pass++) {
        Node* boot = root->Lookup("boot", true);
        ASSERT_NE(boot, nullptr);
        EXPECT_EQ(elf_load_image((Directory*)boot, "one"), STATUS_OK) << Log();
        EXPECT_EQ(elf_load_image((Directory*)boot, "two"), STATUS_OK);
        boot->Release();
    }

    std::vector<std::string> listed;
    std::set<uint64> inodes;
    for (preloaded_image* image = gKernelArgs.preloaded_images; image != nullptr;
         image = image->next) {
        listed.push_back(image->name.Pointer());
        inodes.insert(uint64(image->inode));
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"two", "one"}));
    EXPECT_EQ(inodes.size(), 2u);
    root->Release();
}

} // namespace
