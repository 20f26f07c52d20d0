// Builds small package files byte by byte, the way the file format lays
// them out, so that tests can corrupt single fields.
#ifndef TESTS_SUPPORT_RAW_PACKAGE_H
#define TESTS_SUPPORT_RAW_PACKAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace raw
{

typedef std::vector<uint8_t> Bytes;

void put_be(Bytes& out, uint64_t value, int bytes);
void set_be(Bytes& out, size_t offset, uint64_t value, int bytes);
void put_leb128(Bytes& out, uint64_t value);

// An attribute's tag bytes.
Bytes tag(unsigned id, unsigned type, unsigned encoding, bool children);
// Attribute with an inline string / a string table index / an unsigned value.
Bytes string_attribute(unsigned id, const std::string& value, bool children = false);
Bytes table_attribute(unsigned id, uint64_t index, bool children = false);
Bytes uint_attribute(unsigned id, uint64_t value, unsigned encoding = 0);
Bytes inline_data(const Bytes& data);
Bytes heap_data(uint64_t size, uint64_t offset);
Bytes operator+(Bytes a, const Bytes& b);
extern const Bytes kEnd; // a 0 tag

struct Section {
    std::vector<std::string> strings;
    Bytes attributes;
    // Overrides of what the header says about the strings (-1: computed).
    int64_t stringsLength = -1;
    int64_t stringsCount = -1;
    Bytes rawStrings; // used instead of `strings` when not empty

    Bytes Strings() const;
};

struct Package {
    Bytes fileData; // heap bytes before the TOC
    Section toc;
    Section attributes;
    uint16_t minorVersion = 1;
    uint16_t headerSize = 80;

    Bytes Build() const;
};

// Header field offsets.
enum : size_t {
    kMagic = 0,
    kHeaderSize = 4,
    kVersion = 6,
    kTotalSize = 8,
    kMinorVersion = 16,
    kCompression = 18,
    kChunkSize = 20,
    kHeapCompressed = 24,
    kHeapUncompressed = 32,
    kAttributesLength = 40,
    kAttributesStringsLength = 44,
    kAttributesStringsCount = 48,
    kTOCLength = 56,
    kTOCStringsLength = 64,
    kTOCStringsCount = 72,
};

} // namespace raw

#endif
