/* The crc32 of zip.c (see minizip.cmake): every entry is written in raw mode,
   whose CRC-32 is the caller's, so the one zip.c would compute of the bytes it
   is handed is never used. Answers the running value unchanged. */
#include <zlib.h>

uLong deviva_skipped_crc32(uLong crc, const Bytef* buf, uInt len);

uLong deviva_skipped_crc32(uLong crc, const Bytef* buf, uInt len) {
    (void)buf;
    (void)len;
    return crc;
}
