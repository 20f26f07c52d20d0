// The two steps of loading an ELF image: Create checks the file header and
// makes the record, Load reads the segments into one block and, if wanted,
// the symbol tables.
#ifndef LOADER_ELF_LOADER_H
#define LOADER_ELF_LOADER_H

#include "loader/preloaded_image.h"
#include "support/Errors.h"

struct ELF64Class {
    static const uint8 kIdentClass = ELFCLASS64;
    typedef preloaded_elf64_image ImageType;
    typedef Elf64_Ehdr EhdrType;
    typedef Elf64_Phdr PhdrType;
    typedef Elf64_Shdr ShdrType;
    typedef Elf64_Sym SymType;
};

template <typename Class>
class ELFLoader
{
public:
    typedef typename Class::ImageType ImageType;

    static status_t Create(int fd, preloaded_image** _image);
    static status_t Load(int fd, preloaded_image* image);

private:
    typedef typename Class::PhdrType PhdrType;
    typedef typename Class::ShdrType ShdrType;

    static status_t _ReadProgramHeaders(int fd, ImageType* image, off_t fileSize,
                                        PhdrType** _headers);
    static status_t _ScanSegments(ImageType* image, const PhdrType* headers, int count);
    static status_t _LoadSegments(int fd, ImageType* image, const PhdrType* headers, int count);
    static status_t _ReadSegments(int fd, ImageType* image, const PhdrType* headers, int count);
    static void _LoadSymbols(int fd, ImageType* image, off_t fileSize);
    static void _LoadSymbolTables(int fd, ImageType* image, const ShdrType* sections, int count,
                                  off_t fileSize);
};

#endif
