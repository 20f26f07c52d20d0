// Helpers shared by the tests.
#ifndef TESTS_SUPPORT_TEST_SUPPORT_H
#define TESTS_SUPPORT_TEST_SUPPORT_H

#include <string>
#include <vector>

namespace test {

// A fresh directory below the build tree for one test; removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return fPath; }
    std::string operator/(const std::string& name) const { return fPath + "/" + name; }

private:
    std::string fPath;
};

// Runs a shell command; fails the current test (and returns false) when it
// exits non-zero. The command's output goes to `output` when given.
bool run(const std::string& command, std::string* output = nullptr);

// Path of a host tool built by this project (orvia-boot, orvia-mkofs, ...).
std::string tool_path(const std::string& tool);

std::vector<unsigned char> read_file(const std::string& path);
void write_file(const std::string& path, const void* data, size_t size);

} // namespace test

#endif
