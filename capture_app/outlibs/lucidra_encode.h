// The JPEG library's encoder: the page described by the program's parameter block, encoded
// as a baseline JFIF file of quality 50 with the page's resolution as its density.
#pragma once

#include <cstdint>
#include <vector>

namespace outlibs {

// 0 and the file in `out`; non-zero and `out` empty when the block describes no page this
// encoder takes (a depth other than 8 or 24, a size of 0, lines shorter than the pixels).
int LucidraEncode(const unsigned char* pixels, const unsigned char* params, std::vector<unsigned char>& out);

// JpegEncoder of the library: 0 with the encoded file in *out (freed by std::free) and its
// length; otherwise non-zero (4 when memory ran out), *out null and the length 0. Never throws.
int LucidraJpegEncoder(const unsigned char* pixels, unsigned char** out,
                       const unsigned char* params, uint32_t* length) noexcept;

}  // namespace outlibs
