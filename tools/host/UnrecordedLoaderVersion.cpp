// The loader's version text in the programs that do not link the build's
// own (the tests and fuzzers): the build's object, where linked, comes before
// this library and keeps this one out. Test programs thus do not relink for
// every commit.
#include "loader/loader_version.h"

extern "C" const char gOrviaLoaderVersion[] =
    "Orvia boot loader, test build (version not recorded)";
