/*
 * Holds the archive's path for the classes built on doRaz and turns their result codes into
 * English text. Nothing here opens or touches a file: duVovOrara passes its path up to this base
 * and does its own opening and closing. A failed call there leaves a reason behind, which
 * lastReason returns and describe can put into words.
 */
#include "deVivA.h"

// The path is stored as given, without a check that anything exists there.
doRaz::doRaz(const std::string& path) : path_(path) {}

doRaz::doRaz(const doRaz& other) = default;

doRaz& doRaz::operator=(const doRaz& other) = default;

// duVovOrara's move constructor hands its whole source here first and still reads the source's
// handle and level afterwards. That works because this moves the base part alone.
doRaz::doRaz(doRaz&& other) noexcept = default;

doRaz& doRaz::operator=(doRaz&& other) noexcept = default;

doRaz::~doRaz() = default;

std::string doRaz::path() {
    return path_;
}

// The answer is a string literal: it lives as long as the program, and the caller must not free
// it.
const char* doRaz::describe(reason r) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a reason added without a text.
    switch (r) {
    case reason::ok:
        return "done";
    // Also what duVovOrara::lastReason answers once its state has been moved away.
    case reason::closed:
        return "the archive is not open";
    case reason::notAnArchive:
        return "no archive could be opened there";
    case reason::noSuchEntry:
        return "no such entry";
    case reason::directoryEntry:
        return "a directory entry";
    case reason::notADirectory:
        return "not a directory entry";
    case reason::encrypted:
        return "an encrypted entry";
    case reason::unsupportedMethod:
        return "compressed by a method this library does not read";
    case reason::overlappingEntry:
        return "its data overlaps another entry";
    case reason::damagedEntry:
        return "damaged entry (header, size or CRC)";
    case reason::nameLeavesFolder:
        return "the name would leave the destination folder";
    case reason::linkInTheWay:
        return "a symbolic link is in the way";
    case reason::keptNewer:
        return "kept: the existing file is newer than the entry";
    case reason::keptOlder:
        return "kept: the existing file is older than the entry";
    case reason::keptUndated:
        return "kept: the entry has no valid date";
    case reason::fileAppeared:
        return "a file appeared at the output path meanwhile";
    case reason::notWritable:
        return "the existing file cannot be opened for writing";
    case reason::cannotCreateOutput:
        return "the output file cannot be created";
    // Abandoning an archive can end here too, when its temporary file could not be removed.
    case reason::writeFailed:
        return "a write failed";
    case reason::sourceMissing:
        return "no such source file";
    case reason::sourceUnreadable:
        return "the source cannot be read";
    case reason::sourceNotRegular:
        return "the source is not a regular file";
    case reason::sourceReadFailed:
        return "reading the source failed, or it changed while read";
    // The zip format keeps a name's length in 16 bits, hence 65,535.
    case reason::nameTooLong:
        return "the name is longer than 65,535 bytes";
    case reason::nameHoldsZero:
        return "the name holds a zero byte";
    case reason::emptyContent:
        return "the content is empty";
    case reason::emptyName:
        return "the name is empty";
    case reason::overCap:
        return "the entry is larger than the maximum given";
    case reason::commitFailed:
        return "the archive could not be finished and put in place";
    case reason::linkEntry:
        return "a symbolic-link entry";
    case reason::cannotCreateTemporary:
        return "a temporary file or copy cannot be made beside it";
    case reason::fileInTheWay:
        return "a file is in the way of a folder";
    case reason::lockedByAnotherWriter:
        return "another writer has the archive open";
    case reason::archiveChanged:
        return "the archive changed since it was opened";
    case reason::notARegularFile:
        return "not a regular file";
    case reason::readFailed:
        return "reading the archive failed";
    case reason::entryTooLarge:
        return "the entry is too large for the format";
    case reason::duplicateOutput:
        return "an earlier entry was extracted to the same file";
    case reason::keptUnchanged:
        return "kept: the file already holds the entry's bytes";
    case reason::stopped:
        return "stopped by the caller";
    case reason::notSeekable:
        return "only stored entries can be read from an offset";
    case reason::tooMuchMemory:
        return "decoding it needs more memory than allowed";
    case reason::unsafeLink:
        return "the link's target is unsafe (absolute, not canonical or outside)";
    case reason::linksUnsupported:
        return "symbolic links cannot be made here";
    case reason::nameTaken:
        return "an entry of that name is there already";
    case reason::outOfMemory:
        return "out of memory";
    // The end record is found by the last signature near the file's end, so one inside the comment
    // would be taken for it.
    case reason::unstorableComment:
        return "the comment is too long or holds an end record's signature";
    }
    // Reached when r holds a number that matches no case, such as one cast from an integer.
    return "unknown reason";
}

// The number is fixed when the library is compiled, so a program can compare it with the macro in
// the header it was built with.
unsigned deviva_version(void) {
    return DEVIVA_VERSION_NUMBER;
}
