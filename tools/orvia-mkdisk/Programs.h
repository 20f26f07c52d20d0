// Runs the programs that write the parts of a disk: found once, started with
// an argument vector (never through a shell), output collected for the
// message when they fail.
#ifndef ORVIA_MKDISK_PROGRAMS_H
#define ORVIA_MKDISK_PROGRAMS_H

#include <string>
#include <vector>

namespace mkdisk
{

// Where a program of the distribution is looked for: PATH, then the
// administrator's directories (not on the PATH of ordinary users, but where
// the partitioning and FAT tools live). Throws Error naming the package.
std::string find_program(const std::string& name, const std::string& package);

// A program of this project, installed beside orvia-mkdisk.
std::string find_sibling(const std::string& name);
// The directory orvia-mkdisk was started from.
std::string own_directory();

struct ProgramResult {
    int status;         // exit status, or 128 + signal
    std::string output; // standard output and standard error together
};

// Runs `program` with `arguments` in `directory`, `input` on its standard
// input, the C locale and mtools' geometry check off. Throws Error when the
// program cannot be started or when orvia-mkdisk is interrupted meanwhile.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& directory, const std::string& input = "");

// As run_program, and a non-zero status throws Error with `what` and the
// program's output.
std::string run_checked(const std::string& what, const std::string& program,
                        const std::vector<std::string>& arguments, const std::string& directory,
                        const std::string& input = "");

// SIGINT, SIGTERM and SIGHUP stop the work at the next program boundary (a
// running program is ended) instead of killing orvia-mkdisk, so that its
// scratch files are removed. interrupt_signal() is the signal seen, or 0.
void catch_interrupts();
int interrupt_signal();
// Throws Error when a signal arrived.
void check_interrupt();

} // namespace mkdisk

#endif
