// Folders and patterns of cat's operands.
#include "selection.h"

namespace {

// Whether the set that starts at pattern[at] (just past its '[') takes
// byte; end is set past its ']'. false with end at npos: no ']' closes it.
bool inSet(const std::string& pattern, std::size_t at, unsigned char byte, std::size_t& end) {
    const bool negated = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
    if (negated)
        ++at;
    bool found = false;
    for (const std::size_t first = at; at < pattern.size(); ++at) {
        if (pattern[at] == ']' && at != first) {
            end = at + 1;
            return found != negated;
        }
        const auto low = static_cast<unsigned char>(pattern[at]);
        auto high = low;
        if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
            high = static_cast<unsigned char>(pattern[at + 2]);
            at += 2;
        }
        found = found || (byte >= low && byte <= high);
    }
    end = std::string::npos;
    return false;
}

// Whether the pattern's element at p matches the byte; next is set past it.
bool matchesOne(const std::string& pattern, std::size_t p, char byte, std::size_t& next) {
    if (pattern[p] == '?') {
        next = p + 1;
        return true;
    }
    if (pattern[p] == '[') {
        std::size_t end = 0;
        const bool taken = inSet(pattern, p + 1, static_cast<unsigned char>(byte), end);
        if (end != std::string::npos) {
            next = end;
            return taken;
        }
    }
    if (pattern[p] == '\\' && p + 1 < pattern.size())
        ++p;
    next = p + 1;
    return pattern[p] == byte;
}

} // namespace

bool matchesPattern(const std::string& pattern, const std::string& name) {
    // Back to the last '*' on a mismatch, one byte further into the name:
    // a single star costs one pass.
    std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
        std::size_t next = 0;
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && matchesOne(pattern, p, name[n], next)) {
            p = next;
            ++n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool selects(const std::string& operand, const std::string& name) {
    if (operand == name)
        return true;
    const bool folder = !operand.empty() && (operand.back() == '/' || operand.back() == '\\');
    const std::string below = folder ? operand : operand + "/";
    if (name.compare(0, below.size(), below) == 0)
        return true;
    return operand.find_first_of("*?[") != std::string::npos && matchesPattern(operand, name);
}
