// The JPEG library's encoder: the page described by the program's parameter block, encoded
// as a baseline JFIF file of quality 50 with the page's resolution as its density.
#pragma once

#include <vector>

namespace outlibs {

// 0 and the file in `out`; non-zero and `out` empty when the block describes no page this
// encoder takes (a depth other than 8 or 24, a size of 0, lines shorter than the pixels).
int LucidraEncode(const unsigned char* pixels, const unsigned char* params, std::vector<unsigned char>& out);

}  // namespace outlibs
