#include "deVivA.h"

doRaz::doRaz(const std::string& path) : path_(path) {}

doRaz::doRaz(const doRaz& other) = default;

doRaz& doRaz::operator=(const doRaz& other) = default;

doRaz::doRaz(doRaz&& other) noexcept = default;

doRaz& doRaz::operator=(doRaz&& other) noexcept = default;

doRaz::~doRaz() = default;

std::string doRaz::path() {
    return path_;
}
