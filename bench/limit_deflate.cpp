// The floor of creation: zlib's raw deflate of a file at one level (window 15,
// memLevel 8, the default strategy), into memory (nothing is written); with
// isal, ISA-L's raw deflate at that level (where built with it), to weigh it
// against zlib's. Prints the deflated size.
//   limit_deflate FILE LEVEL [isal]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#ifdef DEVIVA_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

// Deflates one file and counts the resulting bytes, discarding the compressed data itself. main
// picks zlib or, where built in, ISA-L, and both loops work alike: refill the input buffer once it
// is drained, compress into an output buffer that the next call overwrites, and add up how much of
// it was filled. FileCloser lets the file close on whichever return main takes.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

#ifdef DEVIVA_HAVE_ISAL
int deflateWithIsal(std::FILE* in, int level, std::vector<unsigned char>& input,
                    std::vector<unsigned char>& output) {
    // Indexed by level, so the range check has to come before the lookup further down.
    static const std::uint32_t levelBuffers[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT,
                                                 ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT};
    if (level < 0 || level > ISAL_DEF_MAX_LEVEL)
        return 2;
    auto stream = std::make_unique<isal_zstream>();
    isal_deflate_init(stream.get());
    std::vector<std::uint8_t> levelBuffer(levelBuffers[level]);
    stream->level = static_cast<std::uint32_t>(level);
    // The stream keeps only this pointer, so levelBuffer must live until the loop is done.
    stream->level_buf = levelBuffer.data();
    stream->level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
    stream->gzip_flag = IGZIP_DEFLATE;
    std::uint64_t total = 0;
    // A call can stop because the output is full, so the loop waits for the end state and not for
    // the end of the input.
    while (stream->internal_state.state != ZSTATE_END) {
        if (stream->avail_in == 0 && stream->end_of_stream == 0) {
            stream->avail_in =
                static_cast<std::uint32_t>(std::fread(input.data(), 1, input.size(), in));
            stream->next_in = input.data();
            // Only an empty read marks the end: 100000 bytes arrive as 65536, 34464 and then 0,
            // after which nothing more is read.
            stream->end_of_stream = stream->avail_in == 0 ? 1 : 0;
        }
        stream->next_out = output.data();
        stream->avail_out = static_cast<std::uint32_t>(output.size());
        if (isal_deflate(stream.get()) != COMP_OK)
            return 1;
        total += output.size() - stream->avail_out;
    }
    std::printf("%llu bytes\n", static_cast<unsigned long long>(total));
    return 0;
}
#endif

} // namespace

int main(int argc, char** argv) {
    const bool isal = argc == 4 && std::string(argv[3]) == "isal";
    if (argc != 3 && !isal) {
        std::fprintf(stderr, "usage: limit_deflate FILE LEVEL [isal]\n");
        return 2;
    }
    const std::unique_ptr<std::FILE, FileCloser> in(std::fopen(argv[1], "rb"));
    if (!in)
        return 1;
    constexpr std::size_t chunk = 64 * 1024; // deflate-bound: the size changes nothing measurable
    std::vector<unsigned char> input(chunk), output(chunk);
    if (isal) {
#ifdef DEVIVA_HAVE_ISAL
        return deflateWithIsal(in.get(), std::atoi(argv[2]), input, output);
#else
        std::fprintf(stderr, "limit_deflate: built without ISA-L\n");
        return 2;
#endif
    }
    z_stream z{};
    // Negative window bits select raw deflate, without zlib's header and trailer. A level that
    // zlib rejects, such as 10, ends the run here.
    if (deflateInit2(&z, std::atoi(argv[2]), Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return 1;
    std::uint64_t total = 0;
    int status = Z_OK;
    for (int flush = Z_NO_FLUSH; status != Z_STREAM_END;) {
        if (z.avail_in == 0 && flush == Z_NO_FLUSH) {
            z.avail_in = static_cast<uInt>(std::fread(input.data(), 1, chunk, in.get()));
            z.next_in = input.data();
            // Z_FINISH stays set once chosen: it stops further reads and lets deflate reach
            // Z_STREAM_END, without which the loop would not end.
            if (z.avail_in == 0)
                flush = Z_FINISH;
        }
        z.next_out = output.data();
        z.avail_out = static_cast<uInt>(chunk);
        status = deflate(&z, flush);
        // Z_BUF_ERROR only says that this call could make no progress, so it does not end the
        // loop.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            break;
        total += chunk - z.avail_out;
    }
    deflateEnd(&z);
    std::printf("%llu bytes\n", static_cast<unsigned long long>(total));
    return status == Z_STREAM_END ? 0 : 1;
}
