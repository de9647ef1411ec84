// Which entries an operand of cat names, by the rules the library's
// selections follow (deviva::ExtractOptions::select): the entries of that
// name, those below it as a folder, and those it matches as a pattern. cat
// writes entries in the order its operands name them, one operand after the
// other, so it resolves each operand itself.
#pragma once

#include <string>

// Whether pattern matches the whole of name as unzip matches: '*' any run
// of bytes ('/' included), '?' one byte, "[...]" one byte of a set (ranges
// "a-z"; '!' or '^' first negates; a ']' first is one of the set; without
// a closing ']' the '[' is itself), '\' takes the next byte as it is.
bool matchesPattern(const std::string& pattern, const std::string& name);

// Whether operand selects name: as that name, as a folder of it ("docs" or
// "docs/" takes "docs/a.txt"), or as a pattern (an operand holding '*', '?'
// or '[': "c[1].txt" takes both "c[1].txt" and "c1.txt").
bool selects(const std::string& operand, const std::string& name);
