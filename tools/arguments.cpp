// A small command-line parser: each command lists the options it knows.
#include "arguments.h"

#include <algorithm>
#include <iostream>

#include "console.h"

namespace {

const KnownOption* findOption(const std::vector<KnownOption>& known, const std::string& name) {
    for (const KnownOption& option : known)
        if (name == option.longName || (*option.shortName != '\0' && name == option.shortName))
            return &option;
    return nullptr;
}

} // namespace

void printUsageError(const std::string& command, const std::string& message) {
    std::cerr << "deviva" << (command.empty() ? "" : " " + command) << ": " << escapeName(message)
              << " (see deviva " << (command.empty() ? "" : command + " ") << "--help)\n";
}

bool wantsHelp(int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            return false;
        if (arg == "--help" || arg == "-h")
            return true;
    }
    return false;
}

bool parseArguments(const std::string& command, int argc, char** argv, int first,
                    const std::vector<KnownOption>& known, Arguments& out) {
    bool operandsOnly = false;
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        if (operandsOnly || arg == "-" || arg.empty() || arg[0] != '-') {
            out.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            operandsOnly = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        if (arg.compare(0, 2, "--") == 0) {
            const std::size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
                hasValue = true;
            }
        } else if (arg.size() > 2) {
            name = arg.substr(0, 2);
            const KnownOption* first = findOption(known, name);
            if (first != nullptr && !first->takesValue) {
                // Grouped flags: "-lq" is "-l -q".
                for (std::size_t k = 1; k < arg.size(); ++k) {
                    const KnownOption* flag = findOption(known, std::string("-") + arg[k]);
                    if (flag == nullptr || flag->takesValue) {
                        printUsageError(command, "unknown option '" + arg + "'");
                        return false;
                    }
                    out.options.emplace_back(flag->longName, "");
                }
                continue;
            }
            value = arg.substr(2);
            hasValue = true;
        }
        const KnownOption* option = findOption(known, name);
        if (option == nullptr || (hasValue && !option->takesValue)) {
            printUsageError(command, "unknown option '" + arg + "'");
            return false;
        }
        if (option->takesValue && !hasValue) {
            if (i + 1 >= argc) {
                printUsageError(command, "option '" + name + "' needs a value");
                return false;
            }
            value = argv[++i];
        }
        out.options.emplace_back(option->longName, value);
    }
    return true;
}

bool hasOption(const Arguments& args, const std::string& name) {
    return std::any_of(args.options.begin(), args.options.end(),
                       [&](const auto& option) { return option.first == name; });
}

std::string optionValue(const Arguments& args, const std::string& name,
                        const std::string& fallback) {
    std::string value = fallback;
    for (const auto& option : args.options)
        if (option.first == name)
            value = option.second;
    return value;
}

std::string lastOf(const Arguments& args, const std::vector<std::string>& names) {
    std::string last;
    for (const auto& option : args.options)
        if (std::find(names.begin(), names.end(), option.first) != names.end())
            last = option.first;
    return last;
}
