// Processor exceptions end the run with a failure and say where, instead of
// the triple fault and reset that a kernel without handlers would get;
// finish() is how every run ends.
#ifndef TEST_KERNEL_EXCEPTIONS_H
#define TEST_KERNEL_EXCEPTIONS_H

void exceptions_init();
[[noreturn]] void finish(bool passed);

#endif
