/*
 * Gives tests a private work directory, a way to run host commands with failures recorded in the
 * current test, and whole-file reads and writes. TempDir takes its name from the running
 * GoogleTest test, and run() collects the command's output so that a failure message can include
 * it.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace test
{

TempDir::TempDir()
{
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "test";
    // Parameterized tests have "/" in their names, which would create nested directories.
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    // The process id separates test processes running at once, the counter several objects in one
    // test.
    fPath = std::string(ORVIA_BINARY_DIR) + "/test-work/" + name + "." + std::to_string(getpid()) +
            "." + std::to_string(counter++);
    std::filesystem::remove_all(fPath);
    std::filesystem::create_directories(fPath);
}

TempDir::~TempDir()
{
    // A failed test keeps its directory and the files in it.
    if (!::testing::Test::HasFailure())
        std::filesystem::remove_all(fPath);
}

bool run(const std::string& command, std::string* output)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run: " << command;
        return false;
    }
    std::string text;
    char buffer[4096];
    size_t got;
    // The pipe is drained before pclose(), or a command with much output could fail on writing.
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        text.append(buffer, got);
    int status = pclose(pipe);
    if (output != nullptr)
        *output = text;
    if (status != 0) {
        ADD_FAILURE() << "command failed (" << status << "): " << command << "\n" << text;
        return false;
    }
    return true;
}

std::string tool_path(const std::string& tool)
{
    return std::string(ORVIA_BINARY_DIR) + "/" + tool;
}

// In one read: images of tens of megabytes took seconds byte by byte.
std::vector<unsigned char> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    std::vector<unsigned char> bytes((size_t)in.tellg());
    in.seekg(0);
    in.read((char*)bytes.data(), (std::streamsize)bytes.size());
    return bytes;
}

void write_file(const std::string& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

} // namespace test
