// What every part of the C interface shares: the reasons' texts, the one
// function that frees what the library hands out, and the check that the C
// constants are the C++ values.
#include <cstdlib>

#include "capi/guard.h"
#include "deVivA.h"
#include "deVivA_c.h"

namespace {

using reason = doRaz::reason;

// Every reason code beside its C++ value, in the enum's order.
constexpr struct {
    int code;
    reason value;
} reasonCodes[] = {
    {DEVIVA_OK, reason::ok},
    {DEVIVA_CLOSED, reason::closed},
    {DEVIVA_NOT_AN_ARCHIVE, reason::notAnArchive},
    {DEVIVA_NO_SUCH_ENTRY, reason::noSuchEntry},
    {DEVIVA_DIRECTORY_ENTRY, reason::directoryEntry},
    {DEVIVA_NOT_A_DIRECTORY, reason::notADirectory},
    {DEVIVA_ENCRYPTED, reason::encrypted},
    {DEVIVA_UNSUPPORTED_METHOD, reason::unsupportedMethod},
    {DEVIVA_OVERLAPPING_ENTRY, reason::overlappingEntry},
    {DEVIVA_DAMAGED_ENTRY, reason::damagedEntry},
    {DEVIVA_NAME_LEAVES_FOLDER, reason::nameLeavesFolder},
    {DEVIVA_LINK_IN_THE_WAY, reason::linkInTheWay},
    {DEVIVA_KEPT_NEWER, reason::keptNewer},
    {DEVIVA_KEPT_OLDER, reason::keptOlder},
    {DEVIVA_KEPT_UNDATED, reason::keptUndated},
    {DEVIVA_FILE_APPEARED, reason::fileAppeared},
    {DEVIVA_NOT_WRITABLE, reason::notWritable},
    {DEVIVA_CANNOT_CREATE_OUTPUT, reason::cannotCreateOutput},
    {DEVIVA_WRITE_FAILED, reason::writeFailed},
    {DEVIVA_SOURCE_MISSING, reason::sourceMissing},
    {DEVIVA_SOURCE_UNREADABLE, reason::sourceUnreadable},
    {DEVIVA_SOURCE_NOT_REGULAR, reason::sourceNotRegular},
    {DEVIVA_SOURCE_READ_FAILED, reason::sourceReadFailed},
    {DEVIVA_NAME_TOO_LONG, reason::nameTooLong},
    {DEVIVA_NAME_HOLDS_ZERO, reason::nameHoldsZero},
    {DEVIVA_EMPTY_CONTENT, reason::emptyContent},
    {DEVIVA_EMPTY_NAME, reason::emptyName},
    {DEVIVA_OVER_CAP, reason::overCap},
    {DEVIVA_COMMIT_FAILED, reason::commitFailed},
    {DEVIVA_LINK_ENTRY, reason::linkEntry},
    {DEVIVA_CANNOT_CREATE_TEMPORARY, reason::cannotCreateTemporary},
    {DEVIVA_FILE_IN_THE_WAY, reason::fileInTheWay},
    {DEVIVA_LOCKED_BY_ANOTHER_WRITER, reason::lockedByAnotherWriter},
    {DEVIVA_ARCHIVE_CHANGED, reason::archiveChanged},
    {DEVIVA_NOT_A_REGULAR_FILE, reason::notARegularFile},
    {DEVIVA_READ_FAILED, reason::readFailed},
    {DEVIVA_ENTRY_TOO_LARGE, reason::entryTooLarge},
    {DEVIVA_DUPLICATE_OUTPUT, reason::duplicateOutput},
    {DEVIVA_KEPT_UNCHANGED, reason::keptUnchanged},
    {DEVIVA_STOPPED, reason::stopped},
    {DEVIVA_NOT_SEEKABLE, reason::notSeekable},
    {DEVIVA_TOO_MUCH_MEMORY, reason::tooMuchMemory},
    {DEVIVA_UNSAFE_LINK, reason::unsafeLink},
    {DEVIVA_LINKS_UNSUPPORTED, reason::linksUnsupported},
    {DEVIVA_NAME_TAKEN, reason::nameTaken},
    {DEVIVA_OUT_OF_MEMORY, reason::outOfMemory},
    {DEVIVA_UNSTORABLE_COMMENT, reason::unstorableComment},
};

// Whether each code is its value and its place, so that none was skipped or
// renumbered (a reason added to the C++ enum needs its code here and in
// deVivA_c.h: the last one is checked against the enum's last below).
constexpr bool codesMatch() {
    int place = 0;
    for (const auto& entry : reasonCodes) {
        if (entry.code != place || static_cast<int>(entry.value) != place)
            return false;
        ++place;
    }
    return true;
}
static_assert(codesMatch(), "a C reason code differs from its doRaz::reason value");
static_assert(sizeof reasonCodes / sizeof reasonCodes[0] ==
                  static_cast<std::size_t>(reason::unstorableComment) + 1,
              "a doRaz::reason has no C reason code");

// The other constants of the C interface.
static_assert(DEVIVA_TIME_DOS == static_cast<int>(deviva::TimeSource::dos) &&
              DEVIVA_TIME_EXTENDED_TIMESTAMP ==
                  static_cast<int>(deviva::TimeSource::extendedTimestamp) &&
              DEVIVA_TIME_NTFS == static_cast<int>(deviva::TimeSource::ntfs));
static_assert(DEVIVA_CREATE == static_cast<int>(duVovOrara::create) &&
              DEVIVA_CREATE_AFTER == static_cast<int>(duVovOrara::createAfter) &&
              DEVIVA_ADD_IN_ZIP == static_cast<int>(duVovOrara::addInZip));

} // namespace

extern "C" {

const char* deviva_describe(int code) {
    return doRaz::describe(static_cast<reason>(code));
}

void deviva_free(void* block) {
    std::free(block);
}

} // extern "C"
