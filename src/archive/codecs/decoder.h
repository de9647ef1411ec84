// Decoders of entry data, one per compression method, behind one shape: the
// reading of an entry (EntryData) picks one by the entry's method and feeds
// it the compressed bytes a piece at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace deviva {

// What one decode step ended with.
enum class DecodeStatus {
    more,     // it needs more input or more room
    end,      // the stream ended, and everything it held is out
    damaged,  // the data is invalid
    overLimit // the stream needs more memory than the decoder allows itself
};

// One compressed stream decoded step by step, with the CRC-32 of its output.
class Decoder {
  public:
    virtual ~Decoder() = default;
    // Decodes from in (inLength bytes; both advance past what was used) into
    // out (outLength bytes of room; becomes the count produced). Called with
    // no input too: a decoder may hold output back.
    virtual DecodeStatus decode(const unsigned char*& in, std::size_t& inLength, unsigned char* out,
                                std::size_t& outLength) = 0;
    // CRC-32 of everything produced so far.
    virtual std::uint32_t crc() const = 0;
};

// CRC-32 of size bytes at data, continuing from crc, as zlib's crc32 computes
// it (through ISA-L where the library is built with it).
std::uint32_t crc32Of(std::uint32_t crc, const unsigned char* data, std::size_t size);

// Raw deflate (method 8) through zlib, and through ISA-L where the library is
// built with it (DEVIVA_HAVE_ISAL). null when memory runs out.
std::unique_ptr<Decoder> makeZlibInflater();
#ifdef DEVIVA_HAVE_ISAL
std::unique_ptr<Decoder> makeIsalInflater();
#endif
// Deflate64 (method 9) through the library's own inflater: its 64 KiB window
// and tables, under 96 KiB. null when memory runs out.
std::unique_ptr<Decoder> makeDeflate64Decoder();
// Plain deflate through that inflater's core: for no entry, only to fuzz it
// against zlib.
std::unique_ptr<Decoder> makeDeflateDecoder();

// The other methods, each through its own library; null when memory runs out.
// bzip2 (method 12), libbz2: about 3.7 MB at most (the stream's block size).
std::unique_ptr<Decoder> makeBzip2Decoder();
// LZMA (14), liblzma: the dictionary, capped by the stated size, plus ~30 KiB.
std::unique_ptr<Decoder> makeLzmaDecoder(std::uint16_t flags, std::uint64_t size);
// Zstandard (93), libzstd: a window of at most 128 MiB (else overLimit) + ~0.5 MiB.
std::unique_ptr<Decoder> makeZstdDecoder();
// xz (95), liblzma: at most 129 MiB as liblzma counts it (else overLimit).
std::unique_ptr<Decoder> makeXzDecoder();

// Whether this build reads entries compressed by method.
bool readsMethod(std::uint16_t method);

// The decoder of an entry compressed by method (one readsMethod takes), with
// the general-purpose flags flags, that states size uncompressed bytes (a
// decoder may size its memory by it). null when memory runs out.
std::unique_ptr<Decoder> decoderFor(std::uint16_t method, std::uint16_t flags, std::uint64_t size);

} // namespace deviva
