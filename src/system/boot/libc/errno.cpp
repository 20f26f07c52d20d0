// The one errno of the single-threaded loader.
#include <errno.h>

extern "C" {

int errno;

} // extern "C"
