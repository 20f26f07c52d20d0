/* The interrupt controllers, the timers and the ACPI root, against the
 * firmware's own tables read through the physical window and against the
 * processor. */
#include "checks.h"
#include "paging.h"
#include "report.h"

#define APIC_BASE_MSR 0x1b
#define APIC_ID_REGISTER 0x20
#define APIC_VERSION_GIVEN 0x10
#define ACPI_HEADER_SIZE 36
#define MADT_ENTRIES 44
#define HPET_ADDRESS 44
/* 100000000 fs is 100 ns, so a counter slower than 10 MHz is refused. */
#define HPET_MAX_PERIOD 100000000ULL /* femtoseconds per tick */
#define MICROSECONDS_SHIFTED ((unsigned __int128)1000000 << 32)

static const uint8_t* physical(uint64_t address, uint64_t size)
{
    /* Null unless the whole range is mapped in the window, so callers can read all of it once they
       have tested the pointer. */
    return mapped(PHYSICAL_WINDOW + address, size) ? (const uint8_t*)(PHYSICAL_WINDOW + address)
                                                   : 0;
}

static uint64_t read_le(const uint8_t* bytes, int width)
{
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; i--)
        value = value << 8 | bytes[i];
    return value;
}

static int sums_to_zero(const uint8_t* bytes, uint64_t size)
{
    /* The sum wraps at 256, as ACPI checksums require: the checksum byte is chosen to bring the
       total to 0. */
    uint8_t sum = 0;
    for (uint64_t i = 0; i < size; i++)
        sum += bytes[i];
    return sum == 0;
}

/* A table with its signature and a valid checksum, or null. */
static const uint8_t* acpi_table(uint64_t address, const char* signature)
{
    /* The header is mapped and matched first because the length comes from it; the full length
       must then be mapped before it is summed. */
    const uint8_t* header = physical(address, ACPI_HEADER_SIZE);
    if (header == 0 || memcmp(header, signature, 4) != 0)
        return 0;
    uint64_t length = read_le(header + 4, 4);
    const uint8_t* table = physical(address, length);
    return table != 0 && length >= ACPI_HEADER_SIZE && sums_to_zero(table, length) ? table : 0;
}

/* The root table and the width of its entries: 8-byte addresses in an XSDT, 4-byte ones in an
   RSDT. A null table means that neither was valid. */
struct acpi_root {
    const uint8_t* table;
    int entry_size;
};

static struct acpi_root find_root(uint64_t rsdpAddress)
{
    struct acpi_root root = {0, 0};
    const uint8_t* rsdp = physical(rsdpAddress, 36);
    if (!expect(rsdp != 0 && memcmp(rsdp, "RSD PTR ", 8) == 0 && sums_to_zero(rsdp, 20),
                "acpi_root %x is no valid root pointer", rsdpAddress))
        return root;
    /* A nonzero revision byte means the longer root pointer, with its own checksum over 36 bytes
       and the XSDT address at 24. If that table is not valid, the RSDT below is tried. */
    if (rsdp[15] != 0 && sums_to_zero(rsdp, 36)) {
        root.table = acpi_table(read_le(rsdp + 24, 8), "XSDT");
        root.entry_size = 8;
    }
    if (root.table == 0) {
        root.table = acpi_table(read_le(rsdp + 16, 4), "RSDT");
        root.entry_size = 4;
    }
    expect(root.table != 0, "no valid RSDT or XSDT");
    return root;
}

static const uint8_t* find_table(struct acpi_root root, const char* signature)
{
    if (root.table == 0)
        return 0;
    uint64_t length = read_le(root.table + 4, 4);
    /* Entries follow the 36-byte header. An RSDT of length 56 has them at 36, 40, 44, 48 and 52.
       Tables with another signature or a bad checksum come back null and are passed over. */
    for (uint64_t at = ACPI_HEADER_SIZE; at + root.entry_size <= length; at += root.entry_size) {
        const uint8_t* table = acpi_table(read_le(root.table + at, root.entry_size), signature);
        if (table != 0)
            return table;
    }
    return 0;
}

static void check_processor_table(const struct kernel_args* args, const uint8_t* madt)
{
    uint32_t ids[MAX_BOOT_CPUS], count = 0, ioapic = 0;
    int ioapicFound = 0;
    uint64_t length = read_le(madt + 4, 4);
    for (uint64_t at = MADT_ENTRIES; at + 2 <= length;) {
        uint8_t type = madt[at], size = madt[at + 1];
        /* An entry length below 2 would stall the walk or misread the next entry. Leaving the loop
           still lets the comparisons below run on what was gathered. */
        if (!expect(size >= 2 && at + size <= length, "MADT entry at %u of length %u", at,
                    (uint64_t)size))
            break;
        /* Type 0 is a local APIC: its id is at byte 3 and bit 0 of its flags marks it enabled.
           Disabled processors are not counted, and the count stops at the size of ids. */
        if (type == 0 && size >= 8 && (read_le(madt + at + 4, 4) & 1) && count < MAX_BOOT_CPUS)
            ids[count++] = madt[at + 3];
        /* Type 1 is an I/O APIC with its address at byte 4; the first one is compared. */
        if (type == 1 && size >= 8 && !ioapicFound) {
            ioapic = (uint32_t)read_le(madt + at + 4, 4);
            ioapicFound = 1;
        }
        at += size;
    }
    uint32_t localApic = (uint32_t)read_le(madt + 36, 4);
    expect(args->apic_physical == localApic, "apic_physical %x, the MADT says %x",
           (uint64_t)args->apic_physical, (uint64_t)localApic);
    expect(args->ioapic_physical == ioapic, "ioapic_physical %x, the MADT says %x",
           (uint64_t)args->ioapic_physical, (uint64_t)ioapic);
    /* A MADT without enabled processors still leaves the one running this code. */
    uint32_t cpus = count != 0 ? count : 1;
    expect(args->num_cpus == cpus, "num_cpus %u, the MADT lists %u", (uint64_t)args->num_cpus,
           (uint64_t)cpus);
    /* Bounded by both counts, since they may disagree. The loader's processors must be in MADT
       order. */
    for (uint32_t i = 0; i < count && i < args->num_cpus; i++) {
        expect(args->cpu_apic_id[i] == ids[i] && args->cpu_apic_version[i] == APIC_VERSION_GIVEN,
               "processor %u: APIC id %u version %x, the MADT says id %u", (uint64_t)i,
               (uint64_t)args->cpu_apic_id[i], (uint64_t)args->cpu_apic_version[i],
               (uint64_t)ids[i]);
    }
}

static void check_local_apic(const struct kernel_args* args)
{
    /* Bits 12 to 31 hold the page address; the low bits of this register are flags. */
    uint64_t base = read_msr(APIC_BASE_MSR) & 0xfffff000ULL, mappedAt = 0;
    expect(args->apic_physical == base, "apic_physical %x, the processor's APIC is at %x",
           (uint64_t)args->apic_physical, base);
    /* The mapping must be proven before the register is read through it, so a failure returns
       early. */
    if (!expect(inside_ranges(args->virtual_allocated, 1, args->apic, PAGE_SIZE) &&
                    translate(args->apic, &mappedAt) && mappedAt == args->apic_physical,
                "apic %x does not map the APIC at %x", args->apic, (uint64_t)args->apic_physical))
        return;
    /* The id is in the top byte of the register: 0x03000000 gives 3. The read is volatile because
       this is device memory. */
    uint32_t id = *(volatile const uint32_t*)(args->apic + APIC_ID_REGISTER) >> 24;
    expect(id == current_apic_id(), "the APIC through apic says id %u, CPUID %u", (uint64_t)id,
           (uint64_t)current_apic_id());
    expect(args->apic_time_conversion_factor != 0, "no APIC timer rate");
}

static void check_hpet(const struct kernel_args* args, const uint8_t* table)
{
    /* Without an HPET table the expected address is 0, and the loader must have left both its
       fields at 0. */
    uint64_t address = table != 0 ? read_le(table + HPET_ADDRESS, 8) : 0, mappedAt = 0;
    expect(args->hpet_physical == address, "hpet_physical %x, the HPET table says %x",
           (uint64_t)args->hpet_physical, address);
    if (table == 0) {
        expect(args->hpet == 0, "hpet %x without a table", args->hpet);
        return;
    }
    if (!expect(inside_ranges(args->virtual_allocated, 1, args->hpet, PAGE_SIZE) &&
                    translate(args->hpet, &mappedAt) && mappedAt == args->hpet_physical,
                "hpet %x does not map the HPET at %x", args->hpet, (uint64_t)args->hpet_physical))
        return;
    /* The upper half of the first HPET register is the tick period in femtoseconds. */
    uint64_t period = *(volatile const uint64_t*)args->hpet >> 32;
    expect(period != 0 && period <= HPET_MAX_PERIOD, "the HPET through hpet ticks every %u fs",
           period);
}

static void check_time_base(const struct kernel_args* args)
{
    /* Microseconds per tick as 32.32 and ticks per second are one
     * measurement: their product is a million shifted by 32, within what
     * truncating both loses. */
    unsigned __int128 product =
        (unsigned __int128)args->time_conversion_factor * args->cpu_clock_speed;
    /* Truncation can only lower the product, so nothing above the target passes, and up to 0.5
       percent below does. At 2000000000 Hz the factor is 2147483 and the product falls short by
       less than one millionth. The 128-bit product cannot wrap into the accepted range. */
    expect(args->cpu_clock_speed != 0 && product <= MICROSECONDS_SHIFTED &&
               product >= MICROSECONDS_SHIFTED - MICROSECONDS_SHIFTED / 200,
           "time_conversion_factor %x and cpu_clock_speed %u disagree",
           (uint64_t)args->time_conversion_factor, args->cpu_clock_speed);
}

void check_firmware_tables(const struct kernel_args* args)
{
    check_begin("ACPI, APIC and timers");
    struct acpi_root root = find_root(args->acpi_root);
    const uint8_t* madt = find_table(root, "APIC");
    /* Without a MADT only the processor table check is skipped; the others do not need it. */
    if (expect(madt != 0, "no MADT"))
        check_processor_table(args, madt);
    check_local_apic(args);
    check_hpet(args, find_table(root, "HPET"));
    check_time_base(args);
    check_end("root at %x, APIC at %x, I/O APIC at %x, HPET at %x, %u MHz, APIC timer %u MHz",
              args->acpi_root, (uint64_t)args->apic_physical, (uint64_t)args->ioapic_physical,
              (uint64_t)args->hpet_physical, args->cpu_clock_speed / 1000000,
              (uint64_t)args->apic_time_conversion_factor / 1000000);
}
