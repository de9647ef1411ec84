// Which entries an operand of cat names, by the rules the library's
// selections follow (deviva::ExtractOptions::select): the entry of that
// name, or the entries below a folder, or those a pattern matches. cat
// writes entries in the order its operands name them, one operand after the
// other, so it resolves each operand itself.
#pragma once

#include <string>

// Whether pattern matches the whole of name as unzip matches: '*' any run
// of bytes ('/' included), '?' one byte, "[...]" one byte of a set (ranges
// "a-z"; '!' or '^' first negates; a ']' first is one of the set; without
// a closing ']' the '[' is itself), '\' takes the next byte as it is.
bool matchesPattern(const std::string& pattern, const std::string& name);

// Whether operand selects name as a folder of it ("docs" or "docs/" takes
// "docs/a.txt") or as a pattern (an operand holding '*', '?' or '[').
bool selectsBelowOrByPattern(const std::string& operand, const std::string& name);
