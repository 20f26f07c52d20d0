// The version texts the build writes (cmake/write-build-version.cmake).
#ifndef TOOLS_CLI_BUILD_VERSION_H
#define TOOLS_CLI_BUILD_VERSION_H

extern "C" {
// The project's version, "1.0.0".
extern const char gOrviaVersion[];
// The commit the build came from, with "-modified" when tracked files
// differed from it; "unknown" outside a git checkout.
extern const char gOrviaCommit[];
}

#endif
