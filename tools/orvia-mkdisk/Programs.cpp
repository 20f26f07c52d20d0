#include "Programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Error.h"

namespace mkdisk
{

namespace
{

volatile sig_atomic_t sInterrupt = 0;
// The programs running now (two threads may each run one), ended by the
// signal handler itself: a thread blocked in a read of its program's output
// may not be the one that took the signal.
std::atomic<pid_t> sRunning[2];

void note_interrupt(int signal)
{
    sInterrupt = signal;
    for (std::atomic<pid_t>& child : sRunning) {
        pid_t pid = child.load();
        if (pid > 0)
            kill(pid, SIGTERM);
    }
}

// Holds a slot of sRunning while a program runs.
class RunningProgram
{
public:
    explicit RunningProgram(pid_t pid)
    {
        for (std::atomic<pid_t>& child : sRunning) {
            pid_t expected = 0;
            if (child.compare_exchange_strong(expected, pid)) {
                fSlot = &child;
                break;
            }
        }
        // A signal that came before the slot was taken did not end it.
        if (sInterrupt != 0)
            kill(pid, SIGTERM);
    }
    ~RunningProgram()
    {
        if (fSlot != nullptr)
            fSlot->store(0);
    }

private:
    std::atomic<pid_t>* fSlot = nullptr;
};

bool is_executable(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Closes a descriptor when leaving the scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() { Close(); }
    void Close()
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

// The child's side after fork: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const char* program, char* const* argv, char* const* environment,
                             const char* directory, int input, int output)
{
    struct sigaction action {
    };
    action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &action, nullptr);
    if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
        dup2(output, STDERR_FILENO) < 0 || chdir(directory) != 0)
        _exit(126);
    close(input);
    close(output);
    execve(program, argv, environment);
    static const char kMessage[] = "cannot execute the program\n";
    ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof(kMessage) - 1);
    (void)ignored;
    _exit(127);
}

// This environment with the C locale (the tools' messages are read) and
// without mtools' check that a FAT volume's size is a whole number of tracks.
std::vector<std::string> child_environment()
{
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; variable++) {
        if (strncmp(*variable, "LC_ALL=", 7) != 0 &&
            strncmp(*variable, "MTOOLS_SKIP_CHECK=", 18) != 0)
            environment.push_back(*variable);
    }
    environment.push_back("LC_ALL=C");
    environment.push_back("MTOOLS_SKIP_CHECK=1");
    return environment;
}

std::vector<char*> pointers(const std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (const std::string& string : strings)
        result.push_back(const_cast<char*>(string.c_str()));
    result.push_back(nullptr);
    return result;
}

} // namespace

std::string find_program(const std::string& name, const std::string& package)
{
    const char* path = getenv("PATH");
    std::string directories = std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin";
    size_t start = 0;
    while (start <= directories.size()) {
        size_t end = directories.find(':', start);
        if (end == std::string::npos)
            end = directories.size();
        std::string directory = directories.substr(start, end - start);
        if (!directory.empty() && is_executable(directory + "/" + name))
            return directory + "/" + name;
        start = end + 1;
    }
    throw Error(name + " not found on PATH (it comes with the package " + package + ")");
}

std::string own_directory()
{
    char buffer[4096];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        throw_system_error("/proc/self/exe");
    std::string self(buffer, length);
    return self.substr(0, self.rfind('/'));
}

std::string find_sibling(const std::string& name)
{
    std::string path = own_directory() + "/" + name;
    if (!is_executable(path))
        throw Error(name + " not found beside orvia-mkdisk (" + path + ")");
    return path;
}

ProgramResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& directory, const std::string& input)
{
    check_interrupt();
    std::vector<std::string> argumentStrings{program};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv = pointers(argumentStrings);
    std::vector<std::string> environmentStrings = child_environment();
    std::vector<char*> environment = pointers(environmentStrings);

    int inputPipe[2], outputPipe[2];
    if (pipe2(inputPipe, O_CLOEXEC) != 0)
        throw_system_error("pipe");
    Descriptor inputRead{inputPipe[0]}, inputWrite{inputPipe[1]};
    if (pipe2(outputPipe, O_CLOEXEC) != 0)
        throw_system_error("pipe");
    Descriptor outputRead{outputPipe[0]}, outputWrite{outputPipe[1]};

    pid_t child = fork();
    if (child < 0)
        throw_system_error("fork");
    if (child == 0)
        exec_child(program.c_str(), argv.data(), environment.data(), directory.c_str(),
                   inputRead.fd, outputWrite.fd);
    inputRead.Close();
    outputWrite.Close();
    ProgramResult result{0, ""};
    int status = 0;
    {
        RunningProgram running(child);
        // The inputs are a few lines, far below a pipe's capacity: written
        // whole before the output is read, they cannot block. A program that
        // does not read them closes the pipe (EPIPE, SIGPIPE is ignored
        // here); one that misses input fails on its own.
        if (!input.empty() && write(inputWrite.fd, input.data(), input.size()) < 0)
            result.output = "(input not taken: " + std::string(strerror(errno)) + ")\n";
        inputWrite.Close();

        char buffer[4096];
        while (true) {
            ssize_t count = read(outputRead.fd, buffer, sizeof(buffer));
            if (count > 0)
                result.output.append(buffer, count);
            else if (count == 0 || errno != EINTR)
                break;
        }
        // Its end is awaited while it holds its slot, and it is reaped
        // after: the handler never signals a process id that another
        // process may have been given.
        siginfo_t info;
        while (waitid(P_PID, child, &info, WEXITED | WNOWAIT) < 0) {
            if (errno != EINTR)
                throw_system_error("waitid");
        }
    }
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            throw_system_error("waitpid");
    }
    check_interrupt();
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string run_checked(const std::string& what, const std::string& program,
                        const std::vector<std::string>& arguments, const std::string& directory,
                        const std::string& input)
{
    ProgramResult result = run_program(program, arguments, directory, input);
    if (result.status != 0) {
        std::string name = program.substr(program.rfind('/') + 1);
        throw Error(what + ": " + name + " failed (status " + std::to_string(result.status) + ")" +
                    (result.output.empty() ? "" : ":\n" + result.output));
    }
    return result.output;
}

void catch_interrupts()
{
    struct sigaction action {
    };
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking read or wait returns so that the running
    // program can be ended.
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
}

int interrupt_signal()
{
    return sInterrupt;
}

void check_interrupt()
{
    if (sInterrupt != 0)
        throw Error(std::string("interrupted by ") + strsignal(sInterrupt));
}

} // namespace mkdisk
