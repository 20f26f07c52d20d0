/*
 * Integers go in big endian or as LEB128, and the attribute helpers return byte strings that
 * callers join with + and close with kEnd. A Section holds one such attribute stream and its
 * string table; Package::Build joins file data, TOC and package attributes into an uncompressed
 * heap behind a header computed from their sizes.
 */
#include "support/RawPackage.h"

namespace raw
{

const Bytes kEnd = {0};

void put_be(Bytes& out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; i--)
        out.push_back((uint8_t)(value >> (8 * i)));
}

void set_be(Bytes& out, size_t offset, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out[offset + i] = (uint8_t)(value >> (8 * (bytes - 1 - i)));
}

void put_leb128(Bytes& out, uint64_t value)
{
    // The body runs at least once, so 0 still gives one byte.
    do {
        uint8_t byte = value & 0x7f;
        value >>= 7;
        out.push_back(byte | (value != 0 ? 0x80 : 0));
    } while (value != 0);
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes tag(unsigned id, unsigned type, unsigned encoding, bool children)
{
    Bytes out;
    // The + 1 keeps 0 free for kEnd. Id 13, type 4, encoding 0 without children gives 525 + 1 =
    // 526, written as 0x8e 0x04.
    put_leb128(out, ((encoding << 11) | ((children ? 1u : 0u) << 10) | (type << 7) | id) + 1);
    return out;
}

Bytes string_attribute(unsigned id, const std::string& value, bool children)
{
    Bytes out = tag(id, 3, 0, children);
    out.insert(out.end(), value.begin(), value.end());
    out.push_back(0);
    return out;
}

Bytes table_attribute(unsigned id, uint64_t index, bool children)
{
    Bytes out = tag(id, 3, 1, children);
    put_leb128(out, index);
    return out;
}

Bytes uint_attribute(unsigned id, uint64_t value, unsigned encoding)
{
    Bytes out = tag(id, 2, encoding, false);
    // The encoding is the base-2 logarithm of the width: 0 gives 1 byte, 3 gives 8.
    put_be(out, value, 1 << encoding);
    return out;
}

Bytes inline_data(const Bytes& data)
{
    Bytes out = tag(13, 4, 0, false);
    put_leb128(out, data.size());
    return out + data;
}

Bytes heap_data(uint64_t size, uint64_t offset)
{
    Bytes out = tag(13, 4, 1, false);
    put_leb128(out, size);
    put_leb128(out, offset);
    return out;
}

Bytes Section::Strings() const
{
    if (!rawStrings.empty() || strings.empty())
        return rawStrings;
    Bytes out;
    for (const std::string& string : strings) {
        out.insert(out.end(), string.begin(), string.end());
        out.push_back(0);
    }
    // One more 0 ends the table: "a" and "b" take 5 bytes, and this 0 counts in the computed
    // length.
    out.push_back(0);
    return out;
}

Bytes Package::Build() const
{
    Bytes tocStrings = toc.Strings();
    Bytes attributeStrings = attributes.Strings();
    Bytes heap = fileData + tocStrings + toc.attributes + attributeStrings + attributes.attributes;
    uint64_t tocLength = tocStrings.size() + toc.attributes.size();
    uint64_t attributesLength = attributeStrings.size() + attributes.attributes.size();

    Bytes file;
    put_be(file, 0x66706b67, 4);
    put_be(file, headerSize, 2);
    put_be(file, 2, 2);
    put_be(file, headerSize + heap.size(), 8);
    put_be(file, minorVersion, 2);
    put_be(file, 0, 2);
    put_be(file, 65536, 4);
    put_be(file, heap.size(), 8);
    put_be(file, heap.size(), 8);
    put_be(file, attributesLength, 4);
    // 0 is an override too; only negative values mean computed.
    put_be(file, attributes.stringsLength >= 0 ? attributes.stringsLength : attributeStrings.size(),
           4);
    put_be(file, attributes.stringsCount >= 0 ? attributes.stringsCount : attributes.strings.size(),
           4);
    put_be(file, 0, 4);
    put_be(file, tocLength, 8);
    put_be(file, toc.stringsLength >= 0 ? toc.stringsLength : tocStrings.size(), 8);
    put_be(file, toc.stringsCount >= 0 ? toc.stringsCount : toc.strings.size(), 8);
    // The fields fill 80 bytes, so a larger headerSize pads with zeros and a smaller one cuts
    // fields off.
    file.resize(headerSize, 0);
    return file + heap;
}

} // namespace raw
