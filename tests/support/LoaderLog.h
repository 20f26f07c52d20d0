// The loader's debug log, as the tests read it.
#ifndef TESTS_SUPPORT_LOADER_LOG_H
#define TESTS_SUPPORT_LOADER_LOG_H

#include <string>

namespace test
{

// The log so far.
std::string loader_log();

// Whether the log so far holds `text`.
bool log_contains(const char* text);

} // namespace test

#endif
