// The floor of extraction: zlib's raw inflate of an archive's first entry with
// a CRC-32 over the output, into memory (nothing is written); with isal,
// ISA-L's isal_inflate computing the CRC-32 as it goes (where built with it).
//   limit_inflate ARCHIVE [isal]
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#ifdef DEVIVA_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

unsigned little16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}

#ifdef DEVIVA_HAVE_ISAL
int inflateWithIsal(std::FILE* in, std::vector<unsigned char>& input,
                    std::vector<unsigned char>& output) {
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_GZIP_NO_HDR;
    std::uint64_t total = 0;
    while (state->block_state != ISAL_BLOCK_FINISH) {
        if (state->avail_in == 0) {
            state->avail_in =
                static_cast<std::uint32_t>(std::fread(input.data(), 1, input.size(), in));
            state->next_in = input.data();
            if (state->avail_in == 0)
                break;
        }
        state->next_out = output.data();
        state->avail_out = static_cast<std::uint32_t>(output.size());
        if (isal_inflate(state.get()) < 0)
            return 1;
        total += output.size() - state->avail_out;
    }
    std::printf("%llu bytes, crc %08x\n", static_cast<unsigned long long>(total), state->crc);
    return state->block_state == ISAL_BLOCK_FINISH ? 0 : 1;
}
#endif

} // namespace

int main(int argc, char** argv) {
    const bool isal = argc == 3 && std::string(argv[2]) == "isal";
    if (argc != 2 && !isal) {
        std::fprintf(stderr, "usage: limit_inflate ARCHIVE [isal]\n");
        return 2;
    }
    const std::unique_ptr<std::FILE, FileCloser> in(std::fopen(argv[1], "rb"));
    unsigned char header[30];
    if (!in || std::fread(header, 1, 30, in.get()) != 30 || header[0] != 'P' || header[1] != 'K' ||
        little16(header + 8) != 8)
        return 1;
    // The deflate stream starts after the local header, name and extra field.
    if (std::fseek(in.get(), little16(header + 26) + little16(header + 28), SEEK_CUR) != 0)
        return 1;

    // Buffers that stay in a core's cache: the fastest sizes measured here
    // (a 1 MiB output runs up to 17% slower).
    constexpr std::size_t chunk = 256 * 1024;
    std::vector<unsigned char> input(chunk), output(chunk);
    if (isal) {
#ifdef DEVIVA_HAVE_ISAL
        return inflateWithIsal(in.get(), input, output);
#else
        std::fprintf(stderr, "limit_inflate: built without ISA-L\n");
        return 2;
#endif
    }
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return 1;
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t total = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        if (z.avail_in == 0) {
            z.avail_in = static_cast<uInt>(std::fread(input.data(), 1, chunk, in.get()));
            z.next_in = input.data();
            if (z.avail_in == 0)
                break;
        }
        z.next_out = output.data();
        z.avail_out = static_cast<uInt>(chunk);
        status = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = chunk - z.avail_out;
        crc = crc32(crc, output.data(), static_cast<uInt>(got));
        total += got;
    }
    inflateEnd(&z);
    std::printf("%llu bytes, crc %08lx\n", static_cast<unsigned long long>(total), crc);
    return status == Z_STREAM_END ? 0 : 1;
}
