/* The record's own fields: size and version, the flags and ports the
 * platform sets and the reserved bytes. */
#include "checks.h"
#include "paging.h"
#include "report.h"

#ifndef EXPECTED_ARGS_VERSION
/* Checks the scalar fields of the record against fixed expectations, in groups that each open with
   check_begin and close with check_end. What is expected can be set at build time: the version
   through EXPECTED_ARGS_VERSION, the size and the microcode text through EXPECTED_MICROCODE.
   check_record finds out from args_size whether the microcode fields exist before it reads them. */
#define EXPECTED_ARGS_VERSION KERNEL_ARGS_VERSION
#endif

static int all_zero(const uint8_t* bytes, unsigned long size)
{
    for (unsigned long i = 0; i < size; i++) {
        if (bytes[i] != 0)
            return 0;
    }
    return 1;
}

static void check_reserved(const struct kernel_args* args)
{
    /* Offsets and sizes repeat the reserved fields of struct kernel_args and must follow them:
       0xbe2 + 22 = 0xbf8, where time_conversion_factor starts. They all lie before the microcode
       fields, so they can be read in a record of either size. */
    static const struct {
        unsigned offset, size;
    } reserved[] = {{0xba2, 2},  {0xbae, 1},  {0xbbf, 8}, {0xbd8, 8},
                    {0xbe2, 22}, {0xc10, 68}, {0xc5c, 8}};
    check_begin("reserved bytes");
    for (unsigned i = 0; i < sizeof(reserved) / sizeof(reserved[0]); i++) {
        expect(all_zero((const uint8_t*)args + reserved[i].offset, reserved[i].size),
               "%u bytes at %x are not zero", (uint64_t)reserved[i].size,
               (uint64_t)reserved[i].offset);
    }
    /* The number is plain text and has to change along with the table. */
    check_end("7 gaps zero");
}

void check_record(const struct kernel_args* args)
{
    check_begin("args_version");
    expect(args->args_version == EXPECTED_ARGS_VERSION, "%u, not %u", (uint64_t)args->args_version,
           (uint64_t)EXPECTED_ARGS_VERSION);
    check_end("%u", (uint64_t)args->args_version);

    /* Only with microcode may the kernel read its two fields at the end. A
     * run that puts a microcode file on the disk for its processor names its
     * text with -DEXPECTED_MICROCODE. */
#ifdef EXPECTED_MICROCODE
    static const char kMicrocode[] = EXPECTED_MICROCODE;
    const uint32_t expectedSize = KERNEL_ARGS_SIZE;
#else
    const uint32_t expectedSize = KERNEL_ARGS_SIZE_WITHOUT_MICROCODE;
#endif
    /* Taken from the record and not from the expectation, so that the summary tells what was
       handed over even when the size is wrong. */
    int microcode = args->args_size == KERNEL_ARGS_SIZE;
    check_begin("args_size");
    expect(args->args_size == expectedSize, "%u, not %u", (uint64_t)args->args_size,
           (uint64_t)expectedSize);
#ifdef EXPECTED_MICROCODE
    /* The order matters: the fields are read only if the record is long enough, and the text only
       once its length and memory have passed. sizeof counts the closing zero, which is not part of
       the file, hence the - 1. */
    if (microcode &&
        expect(args->microcode_size == sizeof(kMicrocode) - 1 &&
                   in_kernel_args_memory(args, args->microcode, args->microcode_size),
               "microcode %x, %u bytes", args->microcode, (uint64_t)args->microcode_size)) {
        expect(memcmp((const void*)args->microcode, kMicrocode, sizeof(kMicrocode) - 1) == 0,
               "microcode is not the file's text");
    }
#endif
    /* The condition on the second value keeps microcode_size from being read in the shorter
       record. */
    check_end(microcode ? "%u, with %u bytes of microcode" : "%u, without microcode",
              (uint64_t)args->args_size, microcode ? (uint64_t)args->microcode_size : 0);

    check_reserved(args);

    check_begin("platform fields");
    /* Just the first of the four slots may name a port. */
    expect(args->serial_ports[0] == 0x3f8 && args->serial_ports[1] == 0 &&
               args->serial_ports[2] == 0 && args->serial_ports[3] == 0,
           "serial_ports %x %x %x %x", (uint64_t)args->serial_ports[0],
           (uint64_t)args->serial_ports[1], (uint64_t)args->serial_ports[2],
           (uint64_t)args->serial_ports[3]);
    expect(args->platform_flags == 0, "platform_flags %x", (uint64_t)args->platform_flags);
    /* Defaults of the debug menu; the hand-off clears the session's syslog. */
    expect(args->save_previous_syslog == 1, "save_previous_syslog %u",
           (uint64_t)args->save_previous_syslog);
    expect(args->debug_syslog_enabled == 0, "debug_syslog_enabled %u",
           (uint64_t)args->debug_syslog_enabled);
    /* These values are literal text, so a changed expectation above must be changed here as well. */
    check_end("serial port 0x3f8, flags 0, save_previous_syslog 1, debug_syslog_enabled 0");
}
