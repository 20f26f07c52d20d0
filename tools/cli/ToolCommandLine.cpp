#include "ToolCommandLine.h"

#include <iostream>

#include "BuildVersion.h"

namespace tool_cli
{

std::string version_text(const std::string& program)
{
    return program + " " + gOrviaVersion + " (commit " + gOrviaCommit + ")";
}

void set_up(CLI::App& app, const std::string& program, const std::string& footer)
{
    app.set_version_flag("--version", version_text(program),
                         "print the version and the commit this program was built from");
    std::string statuses = "Exit status: 0 on success, 1 when the work failed (the message says "
                           "why), 2 when the command line is not understood or refused.";
    app.footer(footer.empty() ? statuses : footer + "\n\n" + statuses);
}

std::optional<int> parse(CLI::App& app, const std::string& program, int argc, char** argv)
{
    try {
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError& error) {
        return error.get_exit_code();
    } catch (const CLI::ParseError& error) {
        int status = app.exit(error);
        return status == kExitSuccess ? kExitSuccess : kExitUsage;
    } catch (const std::exception& error) {
        std::cerr << program << ": " << error.what() << "\n";
        return exit_status_of(error);
    }
    if (!app.get_subcommands().empty())
        return kExitSuccess;
    return std::nullopt;
}

int exit_status_of(const std::exception& error)
{
    return dynamic_cast<const UsageError*>(&error) != nullptr ? kExitUsage : kExitFailure;
}

} // namespace tool_cli
