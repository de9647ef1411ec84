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
// Deflate64 (method 9) through the library's own inflater. null when memory runs out.
std::unique_ptr<Decoder> makeDeflate64Decoder();
// Plain deflate through that inflater's core: for no entry, only to fuzz it against zlib.
std::unique_ptr<Decoder> makeDeflateDecoder();

// Whether this build reads entries compressed by method.
bool readsMethod(std::uint16_t method);

// The decoder of an entry compressed by method (one readsMethod takes), with
// the general-purpose flags flags, that states size uncompressed bytes (a
// decoder may size its memory by it). null when memory runs out.
std::unique_ptr<Decoder> decoderFor(std::uint16_t method, std::uint16_t flags, std::uint64_t size);

} // namespace deviva
