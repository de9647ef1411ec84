// The commands' parsers: their help texts as written, their errors as exit
// status 2.
#include "arguments.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <thread>

#include "console.h"

namespace {

// Prints a command's help: the description, which holds the whole text.
class HelpText : public CLI::Formatter {
  public:
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        return app->get_description();
    }
};

} // namespace

void printUsageError(const std::string& command, const std::string& message) {
    std::cerr << "deviva" << (command.empty() ? "" : " " + command) << ": " << escapeName(message)
              << " (see deviva " << (command.empty() ? "" : command + " ") << "--help)\n";
}

CLI::Option* addFlag(CLI::App& app, const std::string& names, bool& flag) {
    return app.add_flag(names, flag)->disable_flag_override();
}

CLI::Option* addValue(CLI::App& app, const std::string& names, std::string& value) {
    return app.add_option(names, value)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

int parseCommandLine(CLI::App& app, int argc, char** argv) {
    app.formatter(std::make_shared<HelpText>());
    // CLI11 on Windows takes "/x" for an option by default; here it is a path.
    app.allow_windows_style_options(false);
    try {
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::ParseError& error) {
        // CLI11 answers 0 for -h and --help, 100 to 127 for usage errors.
        if (error.get_exit_code() == 0) {
            std::cout << app.help();
            return exitDone;
        }
        printUsageError(app.get_name(), error.what());
        return exitUsage;
    }
    return -1;
}

bool parseThreads(const std::string& command, const CLI::Option* option, const std::string& value,
                  std::uint64_t& count) {
    if (option->count() == 0) {
        count = std::max(1u, std::thread::hardware_concurrency());
        return true;
    }
    const bool digits = !value.empty() && value.size() <= 3 &&
                        value.find_first_not_of("0123456789") == std::string::npos;
    count = digits ? std::stoull(value) : 0;
    if (count < 1 || count > 256) {
        printUsageError(command, "threads '" + value + "' is not 1 to 256");
        return false;
    }
    return true;
}
