/* The flat message that describes the boot volume: its header, every
 * field's header and elements walked by their sizes, and the fields the
 * loader writes with their types, sizes and values. */
#include "checks.h"
#include "paging.h"
#include "report.h"

#define MESSAGE_MAGIC 0x6b4d7347u
#define MESSAGE_HEADER_SIZE 28
#define FIELD_HEADER_SIZE 20
#define TYPE_LONG 0x4c4f4e47u
#define TYPE_LLNG 0x4c4c4e47u
#define TYPE_BOOL 0x424f4f4cu
#define TYPE_CSTR 0x43535452u
#define TYPE_RAWT 0x52415754u
#define TYPE_ANYT 0x414e5954u
/* 4 + 4 + 3 bytes, the 8-byte device size, then five samples of 12 bytes: 19 + 60 = 79. */
#define DISK_IDENTIFIER_SIZE 79
#define MAX_FIELDS 32

struct message_header {
    uint32_t magic;
    int32_t size;
    uint32_t what;
    int32_t sender;
    int32_t target_token;
    int32_t reply_port;
    int32_t reply_token;
} __attribute__((packed));
_Static_assert(sizeof(struct message_header) == MESSAGE_HEADER_SIZE, "the header is 28 bytes");

/* Packed so that sizeof is 18, where the name starts; the 4-byte alignment of the other members
   would otherwise pad it to 20. */
struct field_header {
    uint32_t type;
    int32_t element_size;
    int32_t element_count;
    int32_t field_size;
    int16_t header_size;
    char name[];
} __attribute__((packed));
_Static_assert(sizeof(struct field_header) == 18, "a field header is 18 bytes before its name");

/* A walked field. Both pointers lead into the message itself, so they hold no longer than its
   memory does. For elements of varying size, element_size is -1 and data stays null when there are
   none. */
struct field {
    const char* name;
    uint32_t type;
    int32_t element_size, element_count;
    const uint8_t* data; /* the first element's bytes */
    int32_t data_size;
};

static uint64_t read_le(const uint8_t* bytes, int width)
{
    /* Bytes are taken one at a time from the highest down, so the source needs no alignment. The
       bytes 00 02 give 0x02, then 0x0200 = 512. The width may be at most 8. */
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; i--)
        value = value << 8 | bytes[i];
    return value;
}

/* Walks the fields; returns their number, or -1 when the message is bad. */
static int walk_fields(const uint8_t* message, int32_t size, struct field* fields)
{
    int32_t offset = MESSAGE_HEADER_SIZE;
    int count = 0;
    while (offset < size) {
        /* Both tests come before the header is touched: the caller's array holds MAX_FIELDS
           entries, and the fixed part of the header must lie inside the message. */
        if (!expect(count < MAX_FIELDS, "more than %u fields", (uint64_t)MAX_FIELDS) ||
            !expect(size - offset >= FIELD_HEADER_SIZE, "%u bytes left at %u for a field",
                    (uint64_t)(size - offset), (uint64_t)offset))
            return -1;
        const struct field_header* header = (const struct field_header*)(message + offset);
        int32_t left = size - offset;
        /* These bounds keep the later arithmetic valid: the field stays inside the message, the
           name area has at least 2 bytes, and the room left for elements cannot be negative. */
        if (!expect(header->field_size >= FIELD_HEADER_SIZE && header->field_size <= left &&
                        header->header_size >= FIELD_HEADER_SIZE &&
                        header->header_size <= header->field_size && header->element_count >= 0 &&
                        header->type != TYPE_ANYT,
                    "field at %u: size %u, header %u, count %u", (uint64_t)offset,
                    (uint64_t)header->field_size, (uint64_t)header->header_size,
                    (uint64_t)header->element_count))
            return -1;
        /* The search stops at the end of the header, so a result equal to that limit means the
           name has no terminator. For "packaged", 8 characters need a header of round_up(28, 4) =
           28 bytes, which leaves 10 for the name. */
        unsigned long nameLength = strnlen(header->name, header->header_size - 18);
        if (!expect(nameLength > 0 && nameLength < (unsigned long)header->header_size - 18,
                    "field at %u: no name ending in its header", (uint64_t)offset) ||
            !expect(header->header_size == (int32_t)round_up(nameLength + 20, 4),
                    "field %s: header size %u for a name of %u characters", header->name,
                    (uint64_t)header->header_size, (uint64_t)nameLength))
            return -1;
        /* The entry is counted before its elements are checked; a later failure returns -1, so the
           caller never uses a half-filled one. */
        struct field* field = &fields[count++];
        *field = (struct field){
            header->name, header->type, header->element_size, header->element_count, 0, 0};
        const uint8_t* elements = (const uint8_t*)header + header->header_size;
        int32_t room = header->field_size - header->header_size;
        /* The sign of element_size selects the layout: zero or more is one size shared by the
           elements, and -1 means that each element carries its own length. The product is taken in
           64 bits so that large values cannot wrap into a match. */
        if (header->element_size >= 0) {
            /* Elements back to back: the field ends with the last one. */
            if (!expect((int64_t)header->element_size * header->element_count == room,
                        "field %s: %u elements of %u bytes in %u", field->name,
                        (uint64_t)header->element_count, (uint64_t)header->element_size,
                        (uint64_t)room))
                return -1;
            field->data = elements;
            field->data_size = header->element_size;
        } else {
            if (!expect(header->element_size == -1, "field %s: element size %x", field->name,
                        (uint64_t)(uint32_t)header->element_size))
                return -1;
            int32_t at = 0;
            for (int32_t i = 0; i < header->element_count; i++) {
                /* Each length word starts at a multiple of 4 from the first element. After an
                   element of 5 bytes, at is 4 + 5 = 9 and the next length is read at 12. */
                at = (int32_t)round_up((uint64_t)at, 4);
                /* Rounding up can carry at past room; the signed difference is then negative and
                   fails here before anything is read. */
                if (!expect(room - at >= 4, "field %s: element %u outside", field->name,
                            (uint64_t)i))
                    return -1;
                int32_t elementSize = (int32_t)read_le(elements + at, 4);
                if (!expect(elementSize >= 0 && elementSize <= room - at - 4,
                            "field %s: element %u of %u bytes outside", field->name, (uint64_t)i,
                            (uint64_t)(uint32_t)elementSize))
                    return -1;
                if (i == 0) {
                    field->data = elements + at + 4;
                    field->data_size = elementSize;
                }
                at += 4 + elementSize;
            }
            /* The last element gets no padding inside the field: a single string of 5 bytes must
               leave room at exactly 9. */
            if (!expect(at == room, "field %s: %u bytes after its elements", field->name,
                        (uint64_t)(room - at)))
                return -1;
        }
        /* Padding between fields is not part of field_size. A "packaged" field at 28 with a
           28-byte header and 1 byte of data has size 29, ends at 57, and the next field starts at
           60. */
        offset = (int32_t)round_up((uint64_t)offset + (uint64_t)header->field_size, 4);
        /* The final field may leave offset in the padding after the message, so the limit is the
           rounded size: 60 is accepted for a size of 57. */
        if (!expect(offset <= (int32_t)round_up((uint64_t)size, 4), "fields run past the size"))
            return -1;
    }
    return count;
}

static const struct field* find_field(const struct field* fields, int count, const char* name)
{
    for (int i = 0; i < count; i++) {
        /* The terminator is compared too, so a name that merely begins with the wanted one does
           not match. With duplicate names the first field wins. */
        if (memcmp(fields[i].name, name, strnlen(name, 64) + 1) == 0)
            return &fields[i];
    }
    return 0;
}

/* One element of the given type and fixed size. */
static const uint8_t* single(const struct field* fields, int count, const char* name, uint32_t type,
                             int32_t size)
{
    const struct field* field = find_field(fields, count, name);
    if (!expect(field != 0, "no field \"%s\"", name))
        return 0;
    if (!expect(field->type == type && field->element_size == size && field->element_count == 1,
                "field \"%s\": type %x, %u elements of size %x", name, (uint64_t)field->type,
                (uint64_t)field->element_count, (uint64_t)(uint32_t)field->element_size))
        return 0;
    return field->data;
}

/* Only the fields a loader writes, each once. */
static void check_field_names(const struct field* fields, int count)
{
    static const char* const known[] = {"boot method", "disk identifier", "partition offset",
                                        "packaged",    "packages state",  "user selected"};
    for (int i = 0; i < count; i++) {
        int listed = 0;
        for (unsigned j = 0; j < sizeof(known) / sizeof(known[0]); j++)
            listed |= memcmp(fields[i].name, known[j], strnlen(known[j], 64) + 1) == 0;
        expect(listed, "a field \"%s\" no loader writes", fields[i].name);
        expect(find_field(fields, count, fields[i].name) == &fields[i], "field \"%s\" twice",
               fields[i].name);
    }
}

/* Sizes, sample offsets and the zero bytes of the 79-byte identifier. */
static uint64_t check_disk_identifier(const uint8_t* identifier)
{
    /* The size sits at byte 11, after three values that must be zero. It is returned even if a
       check below fails. */
    uint64_t size = read_le(identifier + 11, 8);
    expect(read_le(identifier, 4) == 0 && read_le(identifier + 4, 4) == 0 &&
               read_le(identifier + 8, 3) == 0,
           "disk identifier: bus %x, device %x", read_le(identifier, 4),
           read_le(identifier + 4, 4));
    expect(size != 0 && size % 512 == 0, "disk identifier: device size %x", size);
    /* The last two offsets depend on the size. For a disk of 1073741824 bytes, size / 1024 is
       1048576, which gives 1052672 and 1054720. */
    uint64_t wanted[4] = {0, 512, 4096 + size / 1024, 6144 + size / 1024};
    for (int i = 0; i < 4; i++) {
        uint64_t offset = read_le(identifier + 19 + 12 * i, 8);
        expect(offset == wanted[i], "disk identifier: sample %u at %x, not %x", (uint64_t)i, offset,
               wanted[i]);
    }
    /* The fifth sample has no fixed place to compare with; it only has to start on a 512-byte
       boundary inside the device. */
    uint64_t last = read_le(identifier + 19 + 12 * 4, 8);
    expect(last % 512 == 0 && last < size, "disk identifier: sample 4 at %x", last);
    return size;
}

void check_boot_volume_message(const struct kernel_args* args)
{
    check_begin("boot_volume_message");
    uint64_t address = args->boot_volume_message;
    int32_t size = args->boot_volume_message_size;
    if (!expect(size >= MESSAGE_HEADER_SIZE, "size %u", (uint64_t)(uint32_t)size) ||
        !expect(address % 8 == 0 && in_kernel_args_memory(args, address, (uint64_t)size),
                "%x is not %u bytes of kernel_args memory aligned to 8", address, (uint64_t)size)) {
        check_end("");
        return;
    }
    const uint8_t* message = (const uint8_t*)address;
    const struct message_header* header = (const struct message_header*)message;
    expect(header->magic == MESSAGE_MAGIC, "magic %x", (uint64_t)header->magic);
    expect(header->size == size, "the header says %u bytes, the record %u",
           (uint64_t)(uint32_t)header->size, (uint64_t)size);
    expect(header->what == 0 && header->sender == -1 && header->target_token == -1 &&
               header->reply_port == -1 && header->reply_token == -1,
           "what %x, delivery %x %x %x %x", (uint64_t)header->what,
           (uint64_t)(uint32_t)header->sender, (uint64_t)(uint32_t)header->target_token,
           (uint64_t)(uint32_t)header->reply_port, (uint64_t)(uint32_t)header->reply_token);

    struct field fields[MAX_FIELDS];
    int count = walk_fields(message, size, fields);
    uint64_t diskSize = 0, partition = 0;
    if (count >= 0) {
        const uint8_t* method = single(fields, count, "boot method", TYPE_LONG, 4);
        expect(method == 0 || read_le(method, 4) == 0, "boot method %x", read_le(method, 4));
        const uint8_t* identifier =
            single(fields, count, "disk identifier", TYPE_RAWT, DISK_IDENTIFIER_SIZE);
        if (identifier != 0)
            diskSize = check_disk_identifier(identifier);
        const uint8_t* offset = single(fields, count, "partition offset", TYPE_LLNG, 8);
        if (offset != 0) {
            partition = read_le(offset, 8);
            expect(partition % 512 == 0 && partition < diskSize, "partition offset %x", partition);
        }
        const uint8_t* packaged = single(fields, count, "packaged", TYPE_BOOL, 1);
        expect(packaged == 0 || *packaged == 1, "packaged %u", (uint64_t)*packaged);
        /* A string has a variable size: one element, its text and zero. */
        const struct field* state = find_field(fields, count, "packages state");
        expect(state == 0 || (state->type == TYPE_CSTR && state->element_size == -1 &&
                              state->element_count == 1 && state->data_size > 1 &&
                              strnlen((const char*)state->data, (unsigned long)state->data_size) ==
                                  (unsigned long)state->data_size - 1),
               "packages state is not one string");
        check_field_names(fields, count);
        expect(find_field(fields, count, "user selected") == 0, "user selected without the menu");
    }
    check_end("%u bytes, %u fields, disk of %u bytes, partition at %x, packaged", (uint64_t)size,
              (uint64_t)count, diskSize, partition);
}
