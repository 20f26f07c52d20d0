/*
 * Builds an interrupt table whose gates lead to the exception stubs, so that a processor fault is
 * printed and then ends the run as a failure. exceptions_init() has to come after serial_init(),
 * since the handler reports over the serial line. The handler and a normal run both end in
 * finish().
 */
#include "exceptions.h"

#include "checks/TestImages.h"
#include "ports.h"
#include "serial.h"

namespace
{

struct InterruptGate {
    uint16 offsetLow;
    uint16 selector;
    uint8 stackTable;
    uint8 type;
    uint16 offsetMiddle;
    uint32 offsetHigh;
    uint32 reserved;
} B_PACKED;
static_assert(sizeof(InterruptGate) == 16);

struct TableRegister {
    uint16 limit;
    uint64 base;
} B_PACKED;

// Fields rise from the lowest stack address: the processor itself pushes rip to ss, so vector and
// error must lie below them.
struct ExceptionFrame {
    uint64 vector;
    uint64 error;
    uint64 rip;
    uint64 cs;
    uint64 rflags;
    uint64 rsp;
    uint64 ss;
};

constexpr uint32 kVectors = 32;
// Present, ring 0, 64-bit interrupt gate.
constexpr uint8 kInterruptGate = 0x8e;

InterruptGate sTable[kVectors];

} // namespace

extern "C" const uint64 exception_stubs[kVectors];

void exceptions_init()
{
    uint16 codeSelector;
    asm volatile("mov %%cs, %0" : "=r"(codeSelector));
    for (uint32 i = 0; i < kVectors; i++) {
        uint64 stub = exception_stubs[i];
        // A stub at 0xFFFFFFFF80001234 is split into 0x1234, 0x8000 and 0xFFFFFFFF.
        sTable[i] = {(uint16)stub,         codeSelector,         0, kInterruptGate,
                     (uint16)(stub >> 16), (uint32)(stub >> 32), 0};
    }
    // The limit is the last valid byte offset: 32 * 16 - 1 = 511.
    TableRegister idt = {sizeof(sTable) - 1, (uint64)(addr_t)sTable};
    asm volatile("lidt %0" : : "m"(idt));
}

extern "C" [[noreturn]] void exception_handler(const ExceptionFrame* frame)
{
    serial_printf("test kernel: exception %llu, error %#llx at rip %#llx, rsp %#llx, cr2 %#llx\n",
                  (unsigned long long)frame->vector, (unsigned long long)frame->error,
                  (unsigned long long)frame->rip, (unsigned long long)frame->rsp,
                  (unsigned long long)read_cr2());
    finish(false);
}

void finish(bool passed)
{
    serial_write(passed ? "test kernel: PASS\n" : "test kernel: FAIL\n");
    out8(test_kernel::kDebugExitPort,
         passed ? test_kernel::kDebugExitPass : test_kernel::kDebugExitFail);
    // Not under QEMU: stay here, the verdict is on the serial line.
    halt_forever();
}
