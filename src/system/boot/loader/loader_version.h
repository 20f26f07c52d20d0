// The loader's version and the commit it was built from, as one text
// ("Orvia boot loader 1.0.0, commit 1e663e5a2b3c"), written by the build. The
// log starts with it, and tools find it in the image on a disk.
#ifndef LOADER_LOADER_VERSION_H
#define LOADER_LOADER_VERSION_H

extern "C" const char gOrviaLoaderVersion[];

#endif
