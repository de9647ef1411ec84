// Between the C interface's arguments and the C++ interface's: names of an
// explicit length, paths, options, and the blocks handed out to the caller
// (malloc'd, freed with deviva_free).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "deVivA.h"
#include "deVivA_c.h"

namespace deviva::capi {

// length bytes at text (DEVIVA_STRLEN: up to its first zero byte); null is
// the empty string.
std::string bytesOf(const char* text, std::size_t length);
// A zero-terminated path; null is the empty one.
std::string pathOf(const char* path);

// A copy of bytes in a block of its own, zero-terminated past its length.
// Throws std::bad_alloc when no memory is left.
char* handOutCopy(const std::string& bytes);
// Hands out bytes into *block and its length into *length (either may be
// null: not wanted).
void handOut(const std::string& bytes, char** block, std::size_t* length);
// The results as one block of structures with their strings, into *results
// and its count into *count (either may be null).
void handOut(const std::vector<deviva::EntryResult>& results, deviva_entry_result** block,
             std::size_t* count);

// The C++ options of a whole call (null: the defaults).
deviva::ExtractOptions optionsOf(const deviva_extract_options* options);

// The details as the C interface gives them, its names lent from info.
void describe(const reRuvOzoz::EntryInfo& info, deviva_entry_info& out);

} // namespace deviva::capi
