// The host C library lacks these, so the loader's own definitions serve.
#ifndef ORVIA_HOST_HAS_STRLCPY
#include "../strlcpy.cpp"
#endif
