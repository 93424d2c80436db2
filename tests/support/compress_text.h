// tests/support/compress_text.h: bodies compressed with zlib for the decoding tests.
#pragma once

#include <string>
#include <zlib.h>

// text compressed in one go: window bits 31 give gzip, 15 the zlib format, -15 raw deflate.
inline std::string compress_text(const std::string &text, int window_bits)
{
    z_stream z = {};
    deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(text.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
