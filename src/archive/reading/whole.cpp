// Whole archives in one call: extractAll and testAll over the entries a
// selection takes, run on threads, with the progress a call reports.
#include "archive/reading/whole.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include "archive/reading/directory.h"
#include "fs/paths.h"

using namespace deviva;
using reason = doRaz::reason;

namespace deviva {

// ---------------------------------------------------------------- selections

bool matchesPattern(const std::string& pattern, const std::string& name) {
    // Iterative, with the last '*' to go back to: linear for one star.
    std::size_t p = 0, n = 0, star = std::string::npos, mark = 0;
    const auto matchOne = [&](std::size_t& at, char c) -> bool {
        if (pattern[at] == '?') {
            ++at;
            return true;
        }
        if (pattern[at] == '[') {
            std::size_t i = at + 1;
            const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
            if (negated)
                ++i;
            bool found = false;
            const std::size_t first = i;
            for (; i < pattern.size() && (pattern[i] != ']' || i == first); ++i) {
                const auto low = static_cast<unsigned char>(pattern[i]);
                auto high = low;
                if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
                    high = static_cast<unsigned char>(pattern[i + 2]);
                    i += 2;
                }
                const auto byte = static_cast<unsigned char>(c);
                found = found || (byte >= low && byte <= high);
            }
            if (i >= pattern.size()) { // no closing ']': a plain '['
                if (c != '[')
                    return false;
                ++at;
                return true;
            }
            at = i + 1;
            return found != negated;
        }
        if (pattern[at] == '\\' && at + 1 < pattern.size())
            ++at;
        if (pattern[at] != c)
            return false;
        ++at;
        return true;
    };
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
            continue;
        }
        std::size_t at = p;
        if (p < pattern.size() && matchOne(at, name[n])) {
            p = at;
            ++n;
            continue;
        }
        if (star == std::string::npos)
            return false;
        p = star + 1;
        n = ++mark;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace deviva

namespace {

// Whether one item of a selection takes the entry name: the name itself, a
// folder of it, or a pattern that matches it.
bool selects(const std::string& item, const std::string& name) {
    if (item == name)
        return true;
    const bool folder = !item.empty() && (item.back() == '/' || item.back() == '\\');
    const std::string below = folder ? item : item + "/";
    if (name.compare(0, below.size(), below) == 0)
        return true;
    return item.find_first_of("*?[") != std::string::npos && matchesPattern(item, name);
}

// One selected entry of a whole call.
struct Selected {
    std::uint64_t position;
    std::string record;
    reRuvOzoz::EntryInfo entry;
};

// The entries of names that the selection takes (every one when it is
// empty), in the order of the listing, their records read; results gets a
// result per entry that cannot be read, per later entry of a name taken
// already (duplicateOutput), and per item of the selection that took
// nothing (noSuchEntry).
std::vector<Selected> selectEntries(const ArchiveIndex& archive,
                                    const std::list<std::string>& names,
                                    const std::vector<std::string>& selection,
                                    std::vector<EntryResult>& results) {
    std::vector<Selected> selected;
    std::vector<bool> used(selection.size(), false);
    std::set<std::string> taken;
    std::uint64_t position = 0;
    for (const std::string& name : names) {
        bool wanted = selection.empty();
        for (std::size_t i = 0; i < selection.size(); ++i)
            if (selects(selection[i], name)) {
                used[i] = true;
                wanted = true;
            }
        if (wanted) {
            Selected one{position, {}, {}};
            int error = 0;
            const reason r = readEntryAt(archive, position, one.record, one.entry, error);
            if (r != reason::ok)
                results.push_back(EntryResult{position, name, {}, r, error});
            else if (!taken.insert(name).second)
                results.push_back(EntryResult{position, name, {}, reason::duplicateOutput, 0});
            else
                selected.push_back(std::move(one));
        }
        ++position;
    }
    for (std::size_t i = 0; i < selection.size(); ++i)
        if (!used[i])
            results.push_back(EntryResult{std::numeric_limits<std::uint64_t>::max(),
                                          selection[i],
                                          {},
                                          reason::noSuchEntry,
                                          0});
    return selected;
}

// The answer of a whole call: ok when every result is a success, else the
// first failure's reason (in the order of the listing).
reason answerOf(std::vector<EntryResult>& results) {
    std::stable_sort(
        results.begin(), results.end(),
        [](const EntryResult& a, const EntryResult& b) { return a.position < b.position; });
    for (const EntryResult& r : results)
        if (r.reason != reason::ok && r.reason != reason::keptUnchanged)
            return r.reason;
    return reason::ok;
}

// The files in the order the threads take them. The system serializes the
// creations and renames inside one folder, so that threads taking neighbours
// in the listing, which mostly share a folder, wait for each other: the
// files are taken round-robin across their output folders instead (the
// first file of every folder, then every second one, ...), each folder's in
// the listing's order.
void spreadOverFolders(std::vector<const Selected*>& files, PathEncoding encoding) {
    std::map<std::string, std::size_t> seen;               // files of each folder so far
    std::vector<std::pair<std::size_t, std::size_t>> keys; // (rank in folder, index)
    keys.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string folder = outputNameOf(files[i]->entry, encoding);
        std::replace(folder.begin(), folder.end(), '\\', '/');
        folder.erase(std::min(folder.size(), folder.rfind('/') + 1));
        keys.emplace_back(seen[folder]++, i);
    }
    std::sort(keys.begin(), keys.end());
    std::vector<const Selected*> spread;
    spread.reserve(files.size());
    for (const auto& key : keys)
        spread.push_back(files[key.second]);
    files.swap(spread);
}

std::uint64_t bytesOf(const std::vector<Selected>& entries) {
    std::uint64_t total = 0;
    for (const Selected& s : entries)
        total += s.entry.size;
    return total;
}

} // namespace

bool reRuvOzoz::extractAll(const std::string& destDir, const ExtractOptions& options,
                           std::vector<EntryResult>& results) {
    results.clear();
    if (handle == nullptr)
        return report(state.get(), reason::closed);
    const RethrowOnExit rethrow(state->archive->source.get());
    const ArchiveIndex& archive = *state->archive;
    std::vector<Selected> selected = selectEntries(archive, names, options.select, results);
    const ExtractRules rules{options.keepPath,      options.overwriteNewer, options.overwriteOlder,
                             options.skipUnchanged, options.links,          state->encoding};
    ProgressTicker ticker(state->progress, bytesOf(selected), selected.size());

    // Folders first, whatever the order of entries: the files below them find
    // them made.
    std::vector<const Selected*> files, folders;
    for (const Selected& s : selected) {
        if (!isFolderEntry(s.entry, rules.encoding)) {
            files.push_back(&s);
            continue;
        }
        EntryResult result{s.position, s.entry.name, {}, reason::directoryEntry, 0};
        if (options.keepPath) {
            result.reason =
                makeFolder(s.entry, destDir, rules.encoding, result.path, result.systemError);
            if (result.reason == reason::ok)
                folders.push_back(&s);
        }
        ticker.entryDone();
        results.push_back(std::move(result));
    }
    // Entries whose output names are one (--flat's files of one name in two
    // folders) are told apart before the threads run, so that the first in
    // the listing is the one written; names that differ only in case meet
    // at the file system, through the claims.
    std::set<std::string> outputs;
    for (auto f = files.begin(); f != files.end();) {
        const std::string& name = outputNameOf((*f)->entry, rules.encoding);
        std::string output = options.keepPath ? name : fileNameOf(name, rules.encoding);
        std::replace(output.begin(), output.end(), '\\', '/');
        if (outputs.insert(output).second) {
            ++f;
            continue;
        }
        results.push_back(
            EntryResult{(*f)->position, (*f)->entry.name, {}, reason::duplicateOutput, 0});
        ticker.entryDone();
        f = files.erase(f);
    }
    // Links after every file: each file then lands where no link of the
    // archive stands yet, and a link whose name a file or folder took is
    // refused, whatever the threads' order (a link made first would refuse
    // the files below its name instead; nothing is written through it either
    // way).
    std::vector<const Selected*> links;
    if (options.links) {
        const auto isLink = [](const Selected* f) { return f->entry.isSymbolicLink(); };
        std::copy_if(files.begin(), files.end(), std::back_inserter(links), isLink);
        files.erase(std::remove_if(files.begin(), files.end(), isLink), files.end());
    }
    if (options.threads > 1 && options.keepPath)
        spreadOverFolders(files, rules.encoding);
    OutputClaims claims;
    for (const std::vector<const Selected*>* list : {&files, &links}) {
        std::vector<EntryResult> done(list->size());
        std::vector<char> begun(list->size(), 0); // one byte each: set by the threads
        runOnThreads(list->size(), static_cast<std::size_t>(options.threads), ticker,
                     [&](std::size_t i, const ChunkHook& hook) {
                         const Selected& s = *(*list)[i];
                         begun[i] = 1;
                         done[i] = EntryResult{s.position, s.entry.name, {}, reason::ok, 0};
                         done[i].reason =
                             extractEntry(archive, s.record, s.entry, destDir, rules, &claims,
                                          &hook, done[i].path, done[i].systemError);
                     });
        for (std::size_t i = 0; i < list->size(); ++i) {
            const Selected& s = *(*list)[i];
            if (!begun[i])
                done[i] = EntryResult{s.position, s.entry.name, {}, reason::stopped, 0};
            results.push_back(std::move(done[i]));
        }
    }
    // Files written into a folder changed its time: its entry's time again.
    for (const Selected* s : folders) {
        std::string path;
        int error = 0;
        makeFolder(s->entry, destDir, rules.encoding, path, error);
    }
    ticker.tell(true);
    ticker.rethrow();
    const reason first = answerOf(results);
    return report(state.get(), ticker.stopping() ? reason::stopped : first);
}

bool reRuvOzoz::testAll(const ExtractOptions& options, std::vector<EntryResult>& results) {
    results.clear();
    if (handle == nullptr)
        return report(state.get(), reason::closed);
    const RethrowOnExit rethrow(state->archive->source.get());
    const ArchiveIndex& archive = *state->archive;
    const std::vector<Selected> selected = selectEntries(archive, names, options.select, results);
    ProgressTicker ticker(state->progress, bytesOf(selected), selected.size());
    std::vector<EntryResult> done(selected.size());
    std::vector<char> begun(selected.size(), 0);
    runOnThreads(
        selected.size(), static_cast<std::size_t>(options.threads), ticker,
        [&](std::size_t i, const ChunkHook& hook) {
            const Selected& s = selected[i];
            begun[i] = 1;
            done[i] = EntryResult{s.position, s.entry.name, {}, reason::ok, 0};
            reason& r = done[i].reason;
            r = readabilityOf(s.entry.flags, s.entry.method);
            std::uint64_t start = 0;
            if (r == reason::ok)
                r = locateEntryData(archive, s.record, s.entry, start, done[i].systemError);
            if (r != reason::ok)
                return;
            std::vector<char> chunk(chunkSizeFor(s.entry.size));
            EntryData data(*archive.source, start, s.entry);
            const long got = data.read(chunk.data(), chunk.size());
            r = copyEntryData(data, chunk.data(), chunk.size(), got, nullptr, nullptr, &hook);
            done[i].systemError = data.systemError();
        });
    for (std::size_t i = 0; i < selected.size(); ++i) {
        if (!begun[i])
            done[i] =
                EntryResult{selected[i].position, selected[i].entry.name, {}, reason::stopped, 0};
        results.push_back(std::move(done[i]));
    }
    ticker.tell(true);
    ticker.rethrow();
    const reason first = answerOf(results);
    return report(state.get(), ticker.stopping() ? reason::stopped : first);
}

void reRuvOzoz::setProgress(Progress* progress) {
    if (state != nullptr)
        state->progress = progress;
}
