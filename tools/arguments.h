// The command line of one command, parsed by CLI11: one parser per command on
// argv + 1, so that "--" works after the first operand; each command's help is
// its own text.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

// "deviva COMMAND: MESSAGE (see deviva COMMAND --help)" on standard error.
void printUsageError(const std::string& command, const std::string& message);
// A flag that takes no value ("--count=3" is a usage error).
CLI::Option* addFlag(CLI::App& app, const std::string& names, bool& flag);
// An option with a value; given more than once, the last one counts.
CLI::Option* addValue(CLI::App& app, const std::string& names, std::string& value);
// Parses argv[2..] with app (argv[1] is the command's name, app's name).
// Answers -1 when the command goes on; otherwise the exit status: 0 after
// printing app's description (its help text) for -h or --help, 2 after a
// usage error.
int parseCommandLine(CLI::App& app, int argc, char** argv);
// The deflate threads of option --threads with its value; when not given,
// every core the machine has. false (a usage error of command, reported):
// value is no count from 1 to 256.
bool parseThreads(const std::string& command, const CLI::Option* option, const std::string& value,
                  std::uint64_t& count);
