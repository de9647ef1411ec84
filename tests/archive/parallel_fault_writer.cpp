// Writes an archive from files with a number of deflate threads, for
// parallel_test.cpp, which runs it with read_fault_shim preloaded: prints, for
// each copyToZip and for close(), its answer (1 or 0) and the threads the
// process has after it beyond those it had at the start (a sanitizer's own
// among them), as ANSWER/THREADS on one line.
//   parallel_fault_writer THREADS ARCHIVE [SOURCE NAME]...
#include "deVivA.h"

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// The threads of this process: the entries of /proc/self/task.
int countThreads() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    int count = 0;
    while (const dirent* task = readdir(tasks))
        count += task->d_name[0] != '.' ? 1 : 0;
    closedir(tasks);
    return count;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 != 1) {
        std::fprintf(stderr, "usage: parallel_fault_writer THREADS ARCHIVE [SOURCE NAME]...\n");
        return 2;
    }
    // A runtime that starts a thread of its own with the first one
    // (ThreadSanitizer) has done so once one thread came and went.
    std::thread([] {}).join();
    const int baseline = countThreads();
    duVovOrara writer(argv[2]);
    writer.setThreads(std::strtoull(argv[1], nullptr, 10));
    for (int i = 3; i + 1 < argc; i += 2) {
        const bool added = writer.copyToZip(argv[i], argv[i + 1]);
        std::printf("%d/%d ", added ? 1 : 0, countThreads() - baseline);
    }
    const bool closed = writer.close();
    // A joined thread may stay listed for a moment: up to 2 s to leave.
    for (int i = 0; i < 200 && countThreads() != baseline; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("%d/%d\n", closed ? 1 : 0, countThreads() - baseline);
    return 0;
}
