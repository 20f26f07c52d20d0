// What every host tool's command line shares: --version, and one meaning of
// the exit status (0 done, 1 failed, 2 not understood).
#ifndef TOOLS_CLI_TOOL_COMMAND_LINE_H
#define TOOLS_CLI_TOOL_COMMAND_LINE_H

#include <CLI/CLI.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace tool_cli
{

enum ExitStatus {
    kExitSuccess = 0,
    kExitFailure = 1, // the work could not be done; the message says why
    kExitUsage = 2,   // the command line was not understood or an option's value is refused
};

// An option's value or an argument that the program refuses before any work:
// exit status kExitUsage.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// "NAME VERSION (commit COMMIT)": the project's version and the commit the
// program was built from.
std::string version_text(const std::string& program);

// Adds --version to the top level and the exit statuses to the end of the
// help text (after `footer`, when one is given) and of every subcommand's
// that has no footer of its own; call it after adding the subcommands.
void set_up(CLI::App& app, const std::string& program, const std::string& footer = "");

// Parses the command line and runs the subcommand it names. Returns the exit
// status when the program ends here: after --help or --version (kExitSuccess),
// on a refused command line (CLI11's message, or a UsageError's after the
// program's name: kExitUsage), after a CLI::RuntimeError (its code, nothing
// printed: the command has said what failed) or another exception (printed
// after the program's name: kExitFailure); after a subcommand's successful run
// kExitSuccess. Returns nothing when a program without subcommands goes on
// with its work.
std::optional<int> parse(CLI::App& app, const std::string& program, int argc, char** argv);

// The exit status of a program that ends with `error`.
int exit_status_of(const std::exception& error);

} // namespace tool_cli

#endif
