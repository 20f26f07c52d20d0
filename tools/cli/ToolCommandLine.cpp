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
    // A subcommand's own help says it too, unless it has its own account.
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        if (command->get_footer().empty())
            command->footer(statuses);
    }
}

namespace
{

// A first word that names no subcommand would be reported as a missing
// subcommand: it is named instead, with the commands there are.
bool names_unknown_command(CLI::App& app, const std::string& program, int argc, char** argv)
{
    std::vector<CLI::App*> commands = app.get_subcommands([](CLI::App*) { return true; });
    if (commands.empty() || argc < 2 || argv[1][0] == '-')
        return false;
    std::string names;
    for (CLI::App* command : commands) {
        if (command->check_name(argv[1]))
            return false;
        names += (names.empty() ? "" : ", ") + command->get_name();
    }
    std::cerr << program << ": unknown command \"" << argv[1] << "\" (commands: " << names << ")\n";
    return true;
}

} // namespace

std::optional<int> parse(CLI::App& app, const std::string& program, int argc, char** argv)
{
    if (names_unknown_command(app, program, argc, argv))
        return kExitUsage;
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
