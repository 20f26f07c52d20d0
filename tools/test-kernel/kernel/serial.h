// The first serial port, written by polling.
#ifndef TEST_KERNEL_SERIAL_H
#define TEST_KERNEL_SERIAL_H

// 115200 baud, 8N1, as the loader left it; set again in case it did not.
void serial_init();
// A line feed goes out as carriage return and line feed.
void serial_write(const char* text);
void serial_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
