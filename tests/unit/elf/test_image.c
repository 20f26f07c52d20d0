/* The image the ELF loader's tests and fuzz seeds are built from: data that
   needs every relocation type a linker makes for it (an absolute pointer to
   a global, a GOT entry, a PLT call, a pointer to a static) and a bss. */
int counter = 5;
static int local_value = 7;
int *counter_pointer = &counter;
int *local_pointer = &local_value;
int helper(int x) { return x + counter; }
int call_helper(int x) { return helper(x) * 2; }
int read_counter(void) { return counter; }
char zeroes[3000];
void _start(void) { }
