// The command line of one command: options and operands, parsed by hand.
#pragma once

#include <string>
#include <utility>
#include <vector>

// One option a command accepts: its short and long spellings and whether it
// takes a value.
struct KnownOption {
    const char* shortName;
    const char* longName;
    bool takesValue;
};

// A command line after parsing: options (by long name, in the order given)
// and operands.
struct Arguments {
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> operands;
};

// "deviva COMMAND: MESSAGE (see deviva COMMAND --help)" on standard error.
void printUsageError(const std::string& command, const std::string& message);
// Whether argv[first..] asks for help (-h or --help before any "--").
bool wantsHelp(int argc, char** argv, int first);
// Splits argv[first..] into options and operands. Accepts "--opt VALUE",
// "--opt=VALUE", "-o VALUE", "-oVALUE", grouped flags ("-lq") and "--"
// before operands that start with '-'. false (with a message) on an unknown
// option or a missing value.
bool parseArguments(const std::string& command, int argc, char** argv, int first,
                    const std::vector<KnownOption>& known, Arguments& out);
bool hasOption(const Arguments& args, const std::string& name);
// The value of the option's last occurrence, or fallback.
std::string optionValue(const Arguments& args, const std::string& name,
                        const std::string& fallback);
// The one of names given last, or "" when none was.
std::string lastOf(const Arguments& args, const std::vector<std::string>& names);
