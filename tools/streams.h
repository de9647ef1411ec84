// The standard streams as archives and entry outputs: "-" as the archive to
// read (standard input, held in memory or in a temporary file), "-" as the
// archive to write (standard output, through a sink over descriptor 1), and
// entry bytes written to standard output as they are.
#pragma once

#include <deVivA.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "archive.h"

// The operand that names a standard stream instead of an archive path.
inline bool isStandardStream(const std::string& archive) {
    return archive == "-";
}

// Up to this many bytes of standard input are held in memory; a longer
// archive goes to a temporary file. DEVIVA_STDIN_LIMIT (a count of bytes)
// sets another limit.
constexpr std::uint64_t defaultStdinLimit = 256ull << 20;

// Opens the archive console.archive names for command: the file at that
// path, or for "-" the bytes of standard input. -1 when reader is open;
// otherwise the exit status, the failure reported: 2 for "-" on a terminal
// (reported as a usage error), 1 when no archive could be opened.
int openArchive(const std::string& command, Console& console, std::unique_ptr<reRuvOzoz>& reader);

// Whether standard output (descriptor 1) is a terminal.
bool standardOutputIsTerminal();

// Whether path is the file standard output writes to (so that `add -` does
// not add the archive it is writing to itself).
bool isStandardOutputFile(const std::string& path);

// Where `add -` and `put -` write: descriptor 1, raw. It seeks only when
// standard output is a regular file not opened for appending, and then
// counts offsets from where standard output stood when it was made.
class OutputSink : public deviva::Sink {
  public:
    OutputSink();
    bool write(const void* data, std::size_t n) override;
    bool canSeek() override { return seekable; }
    bool seek(std::uint64_t offset) override;

    std::uint64_t written = 0; // bytes handed to standard output
    int error = 0;             // the system's code of the last write or seek that failed

  private:
    bool seekable = false;
    std::uint64_t base = 0; // the offset of the archive's first byte in the file
};

// The writer of add and put: into sink (standard output) when toOutput, else
// on console.archive, added to or created.
std::unique_ptr<duVovOrara> makeWriter(bool toOutput, OutputSink& sink, bool addToExisting,
                                       const Console& console);

// Finishes the archive writer writes to sink when something was added, else
// abandons it. false when nothing was added (reported only when bytes of a
// failed entry went out) or finishing failed (reported): standard output
// then holds no archive, or an incomplete one.
bool finishOutputArchive(duVovOrara& writer, std::size_t added, const OutputSink& sink,
                         Console& console);

// Entry bytes to standard output (descriptor 1), as they are; counts them
// and keeps the system's code of a write that failed.
class OutputWriter : public deviva::ByteWriter {
  public:
    bool write(const void* data, std::size_t n) override;

    std::uint64_t written = 0;
    int error = 0;
};
