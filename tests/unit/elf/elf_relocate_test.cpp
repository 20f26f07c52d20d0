/*
 * Checks what relocation writes into a loaded image, which inputs it refuses, and how the record's
 * pointers are converted for the kernel. Most tests patch a copy of one shared object, load it,
 * run elf_relocate_image and compare memory or status; two call the symbol and relocation
 * functions directly on an image that is already relocated. The link addresses that readelf gave
 * for the unpatched file serve as the reference, shifted by the image's delta. Conversion has to
 * come last, because after it the record holds kernel addresses that the loader cannot use as its
 * own pointers.
 */
#include <string.h>

#include <functional>

#include "ElfTestImage.h"
#include "loader/kernel_args.h"

namespace
{

using test::build_image;
using test::ElfTest;
using test::ImageBytes;
using test::ReadElf;
using test::TestImage;

// Gives each test a good shared object in two forms: the common build result, which is only read,
// and a private copy of its bytes that a test may patch.
class ElfRelocate : public ElfTest
{
protected:
    void SetUp() override
    {
        ElfTest::SetUp();
        fImage = &build_image(test::kSharedFlags);
        ASSERT_FALSE(fImage->bytes.empty());
        fBytes = fImage->bytes;
    }

    // The absolute relocation against "counter".
    const ReadElf::Relocation& Absolute()
    {
        // Searches readelf's description of the unpatched file, so it still finds the place after
        // a test has changed that entry's type in its own bytes.
        for (const ReadElf::Relocation& relocation : fImage->elf.relocations) {
            if (relocation.type == "R_X86_64_64")
                return relocation;
        }
        // ASSERT cannot be used in a function that returns a reference; the exception makes the
        // running test fail instead.
        throw std::runtime_error("no absolute relocation");
    }

    uint64 Read64(uint64 kernelAddress)
    {
        uint64 value;
        memcpy(&value, LoaderAddress(kernelAddress), sizeof(value));
        return value;
    }

    // Loads the image patched, expecting the load to succeed (null if not).
    preloaded_elf64_image* LoadPatched(const std::function<void(ImageBytes&)>& patch)
    {
        // Starts from the pristine bytes and not from fBytes, so the patches of a table's rows do
        // not add up.
        std::vector<uint8> bytes = fImage->bytes;
        ImageBytes patched(bytes);
        patch(patched);
        preloaded_elf64_image* image = nullptr;
        EXPECT_EQ(Load(bytes, &image), STATUS_OK) << Log();
        return image;
    }

    // Points at the build result shared by all tests with the same flags, hence const.
    const TestImage* fImage;
    std::vector<uint8> fBytes;
};

TEST_F(ElfRelocate, PcRelativeRelocationsStoreA32BitDisplacement)
{
    // Changes only the type and keeps the symbol index. The index is read while the entry still
    // has its old type, because Relocation finds entries by type and would not return this one
    // afterwards.
    ImageBytes(fBytes).Relocation(R_X86_64_64).r_info =
        ((uint64)ELF64_R_SYM(ImageBytes(fBytes).Relocation(R_X86_64_64).r_info) << 32) |
        R_X86_64_PC32;
    preloaded_elf64_image* image = LoadAndRelocate(fBytes);
    ASSERT_NE(image, nullptr);

    int64 delta = image->text_region.delta;
    const ReadElf::Relocation& relocation = Absolute();
    uint64 place = delta + relocation.offset;
    uint32 displacement;
    memcpy(&displacement, LoaderAddress(place), sizeof(displacement));
    // The value is symbol + addend - place. Both addresses move by delta, so it cancels out and
    // link addresses are enough: a symbol at 0x4010 seen from 0x3f00 gives 0x110. A target below
    // the place gives a negative distance, which the cast turns into its 32-bit two's complement
    // form.
    EXPECT_EQ(displacement,
              (uint32)(relocation.symbolValue + relocation.addend - relocation.offset));
    // The four bytes after it keep what the file holds.
    uint64 fileOffset = ImageBytes(fBytes).FileOffset(relocation.offset);
    EXPECT_EQ(memcmp(LoaderAddress(place + 4), fBytes.data() + fileOffset + 4, 4), 0);
}

TEST_F(ElfRelocate, NoneRelocationsLeaveTheirPlaceAlone)
{
    // The type is the low half of r_info, and type 0 is R_X86_64_NONE. The symbol index stays, so
    // the entry still names a symbol and yet must change nothing.
    ImageBytes(fBytes).Relocation(R_X86_64_64).r_info &= ~0xffffffffull;
    preloaded_elf64_image* image = LoadAndRelocate(fBytes);
    ASSERT_NE(image, nullptr);
    uint64 offset = Absolute().offset;
    EXPECT_EQ(memcmp(LoaderAddress(image->text_region.delta + offset),
                     fBytes.data() + ImageBytes(fBytes).FileOffset(offset), 8),
              0);
}

TEST_F(ElfRelocate, RelocationsThatCannotBeAppliedFail)
{
    // Makes a patch that swaps the type of the first absolute relocation and leaves its symbol
    // alone.
    auto retype = [](uint32 type) {
        return [type](ImageBytes& bytes) {
            Elf64_Rela& relocation = bytes.Relocation(R_X86_64_64);
            relocation.r_info = (relocation.r_info & ~0xffffffffull) | type;
        };
    };
    // Makes a patch that moves the symbol used by that relocation into another section. The symbol
    // is found through the relocation, so the patch is sure to hit one that is resolved.
    auto symbol_section = [](uint16 section) {
        return [section](ImageBytes& bytes) {
            bytes.DynamicSymbol(ELF64_R_SYM(bytes.Relocation(R_X86_64_64).r_info)).st_shndx =
                section;
        };
    };
    // These images load but must fail in elf_relocate_image. An empty message is found in any log,
    // so for those rows only the status counts.
    struct {
        const char* name;
        std::function<void(ImageBytes&)> patch;
        status_t status;
        const char* message;
    } cases[] = {
        {"unknown type", retype(37), STATUS_BAD_DATA,
         "arch_elf_relocate_rela: unhandled relocation type 37\n"},
        {"undefined symbol", symbol_section(SHN_UNDEF), STATUS_SYMBOL_NOT_FOUND, ""},
        {"common symbol", symbol_section(SHN_COMMON), STATUS_ERROR, ""},
        {"REL table", [](ImageBytes& bytes) { bytes.Dynamic(DT_RELA).d_tag = DT_REL; },
         STATUS_ERROR, "arch_elf_relocate_rel: not supported on x86_64\n"},
        {"REL-type PLT relocations",
         [](ImageBytes& bytes) { bytes.Dynamic(DT_PLTREL).d_val = DT_REL; }, STATUS_ERROR,
         "arch_elf_relocate_rel: not supported on x86_64\n"},
        {"no symbol table", [](ImageBytes& bytes) { bytes.Dynamic(DT_SYMTAB).d_tag = 21; },
         STATUS_ERROR, ""},
        {"no dynamic section",
         [](ImageBytes& bytes) { bytes.Program(PT_DYNAMIC).p_type = PT_NULL; }, STATUS_ERROR,
         "unhandled pheader type 0x0\n"},
        {"displacement beyond 32 bits",
         [&](ImageBytes& bytes) {
             // After the type change the entry has to be looked up under its new type.
             retype(R_X86_64_PC32)(bytes);
             // An addend of 4 GiB puts the target out of reach wherever the symbol lies in this
             // small image, since a signed 32-bit displacement covers only 2 GiB either way.
             bytes.Relocation(R_X86_64_PC32).r_addend = 0x100000000ll;
         },
         STATUS_BAD_DATA, "cannot reach its target\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preloaded_elf64_image* image = LoadPatched(c.patch);
        ASSERT_NE(image, nullptr);
        size_t logStart = Log().size();
        EXPECT_EQ(elf_relocate_image(image), c.status);
        // The search covers the log from its beginning, so a line written while the image was
        // loading counts as well; the text printed on failure is only what the relocation added.
        EXPECT_NE(Log().find(c.message), std::string::npos) << Log().substr(logStart);
    }
}

TEST_F(ElfRelocate, SymbolsResolveBySection)
{
    preloaded_elf64_image* image = LoadAndRelocate(fBytes);
    ASSERT_NE(image, nullptr);
    int64 delta = image->text_region.delta;
    // An absolute symbol keeps its value, while one in an ordinary section, here 7, is moved by
    // delta. Common and undefined symbols fail with different statuses, so a caller can tell a
    // missing symbol from an unsupported one.
    struct {
        uint16 section;
        status_t status;
        uint64 value;
    } cases[] = {
        {SHN_ABS, STATUS_OK, 0x1234},
        {SHN_COMMON, STATUS_ERROR, 0},
        {SHN_UNDEF, STATUS_SYMBOL_NOT_FOUND, 0},
        {7, STATUS_OK, uint64(delta + 0x1234)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        Elf64_Sym symbol = {};
        symbol.st_shndx = c.section;
        symbol.st_value = 0x1234;
        // Starts at 0, which the failing rows expect to find afterwards: no half-computed address
        // may come back with an error.
        uint64 value = 0;
        EXPECT_EQ(boot_elf_resolve_symbol(image, &symbol, &value), c.status);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(ElfRelocate, TablesShorterThanOneEntryHaveNone)
{
    preloaded_elf64_image* image = LoadAndRelocate(fBytes);
    ASSERT_NE(image, nullptr);
    // Type 37 is one the loader refuses, so the status shows whether the entry was looked at. An
    // entry takes 24 bytes: a length of 23 holds none and succeeds, 24 holds one and fails.
    Elf64_Rela unknown = {0, 37, 0};
    EXPECT_EQ(boot_arch_elf_relocate_rela(image, &unknown, 23), STATUS_OK);
    EXPECT_EQ(boot_arch_elf_relocate_rela(image, &unknown, 24), STATUS_BAD_DATA);
}

// An empty table may sit just past the image's last byte: there is nothing to
// read there, and nothing to convert.
TEST_F(ElfRelocate, EmptyTablesAtTheImagesEndHoldNothing)
{
    // The first link address after the image's last page, where not even one byte could be read.
    auto end = [](ImageBytes& bytes) {
        const Elf64_Phdr& data = bytes.Program(PT_LOAD, true);
        return ROUND_UP(data.p_vaddr + data.p_memsz, 4096);
    };
    // An empty relocation table is simply no work. An empty dynamic section leaves the image
    // without the tables it needs, so it fails, but with STATUS_ERROR and not with the
    // STATUS_BAD_DATA used for a table outside the image.
    struct {
        const char* name;
        std::function<void(ImageBytes&)> patch;
        status_t status;
    } cases[] = {
        {"relocation table",
         [&](ImageBytes& bytes) {
             bytes.Dynamic(DT_RELA).d_val = end(bytes);
             bytes.Dynamic(DT_RELASZ).d_val = 0;
         },
         STATUS_OK},
        {"dynamic section",
         [&](ImageBytes& bytes) {
             Elf64_Phdr& dynamic = bytes.Program(PT_DYNAMIC);
             dynamic.p_vaddr = end(bytes);
             dynamic.p_memsz = 0;
         },
         STATUS_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preloaded_elf64_image* image = LoadPatched(c.patch);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(elf_relocate_image(image), c.status) << Log();
    }
}

TEST_F(ElfRelocate, PointersBecomeKernelAddressesForTheHandOff)
{
    // Loaded only to give the record's next pointer a real target to convert.
    preloaded_elf64_image* module = LoadAndRelocate(fBytes);
    preloaded_elf64_image* image = LoadAndRelocate(fBytes);
    ASSERT_TRUE(module != nullptr && image != nullptr);
    image->next = module;
    image->name = kernel_args_strdup("module");
    // A null pointer here would leave the conversion of the symbol table untested.
    ASSERT_NE(image->debug_symbols.Pointer(), nullptr);
    preloaded_elf64_image before;
    // Keeps the loader's pointers, from which the expected kernel addresses are worked out after
    // the conversion has replaced them in the record.
    memcpy((void*)&before, (void*)image, sizeof(before));
    // Outside every region: kept as it is.
    Elf64_Rel stray[1];
    // An array on the test's stack, which belongs to no memory the loader allocated. It is set
    // after the copy was taken, so the two records differ here even before the conversion.
    image->rel = stray;

    convert_preloaded_image<preloaded_elf64_image>(image);

    EXPECT_EQ(image->next.Get(), KernelAddress(before.next));
    EXPECT_EQ(image->name.Get(), KernelAddress(before.name));
    EXPECT_EQ(image->debug_string_table.Get(), KernelAddress(before.debug_string_table));
    EXPECT_EQ(image->symbols.Get(), KernelAddress(before.symbols));
    EXPECT_EQ(image->rela.Get(), KernelAddress(before.rela));
    EXPECT_EQ(image->plt_relocations.Get(), KernelAddress(before.plt_relocations));
    EXPECT_EQ(image->debug_symbols.Get(), KernelAddress(before.debug_symbols));
    EXPECT_EQ(image->rel.Pointer(), stray);
    // Everything else is as it was.
    memcpy((void*)&before.next, (void*)&image->next, 8);
    // Copies the pointer fields already checked into the old record, so the final memcmp can cover
    // the whole structure and fails if the conversion touched any other byte.
    memcpy((void*)&before.name, (void*)&image->name, 8);
    memcpy((void*)&before.debug_string_table, (void*)&image->debug_string_table, 8);
    memcpy((void*)&before.symbols, (void*)&image->symbols, 8);
    memcpy((void*)&before.rel, (void*)&image->rel, 8);
    memcpy((void*)&before.rela, (void*)&image->rela, 8);
    memcpy((void*)&before.plt_relocations, (void*)&image->plt_relocations, 8);
    memcpy((void*)&before.debug_symbols, (void*)&image->debug_symbols, 8);
    EXPECT_EQ(memcmp((void*)&before, (void*)image, sizeof(before)), 0);
}

} // namespace
