// Runs a command and prints its wall time in seconds, its peak resident set in
// KiB, its processor time (user + system) in seconds and the bytes it wrote to
// files (ru_oublock, 512-byte units of the page cache it dirtied: the
// kernel's write_bytes of /proc/PID/io), from the child's getrusage through
// wait4. A small launcher of its
// own, because Linux counts the resident set of the process that forked the
// child, up to its exec, in the child's peak.
//   bench_time COMMAND [ARG...]   (the command's stdout goes to /dev/null)
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_time COMMAND [ARG...]\n");
        return 2;
    }
    const double start = now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
            _exit(127);
        execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        _exit(127);
    }
    if (child < 0)
        return 127;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return 127;
    const double seconds = now() - start;
    const auto cpu = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    std::printf("%.6f %ld %.6f %lld\n", seconds, usage.ru_maxrss,
                cpu(usage.ru_utime) + cpu(usage.ru_stime),
                static_cast<long long>(usage.ru_oublock) * 512);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128;
}
