// The floor of creation: zlib's raw deflate of a file at one level (window 15,
// memLevel 8, the default strategy), into memory (nothing is written).
//   limit_deflate FILE LEVEL
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <zlib.h>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: limit_deflate FILE LEVEL\n");
        return 2;
    }
    const std::unique_ptr<std::FILE, FileCloser> in(std::fopen(argv[1], "rb"));
    if (!in)
        return 1;
    z_stream z{};
    if (deflateInit2(&z, std::atoi(argv[2]), Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return 1;
    constexpr std::size_t chunk = 64 * 1024; // deflate-bound: the size changes nothing measurable
    std::vector<unsigned char> input(chunk), output(chunk);
    std::uint64_t total = 0;
    int status = Z_OK;
    for (int flush = Z_NO_FLUSH; status != Z_STREAM_END;) {
        if (z.avail_in == 0 && flush == Z_NO_FLUSH) {
            z.avail_in = static_cast<uInt>(std::fread(input.data(), 1, chunk, in.get()));
            z.next_in = input.data();
            if (z.avail_in == 0)
                flush = Z_FINISH;
        }
        z.next_out = output.data();
        z.avail_out = static_cast<uInt>(chunk);
        status = deflate(&z, flush);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            break;
        total += chunk - z.avail_out;
    }
    deflateEnd(&z);
    std::printf("%llu bytes\n", static_cast<unsigned long long>(total));
    return status == Z_STREAM_END ? 0 : 1;
}
