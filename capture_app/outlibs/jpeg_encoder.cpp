/*
 * Encodes a gray or RGB pixel buffer as one baseline JFIF stream in memory. EncodeJpeg checks the
 * source, scales the two quantisation tables by quality and writes the header segments. It then
 * walks the image in 8×8 blocks: each block is colour-converted, transformed and quantised by
 * BlockCoder, and Huffman-coded by EncodeBlock into a BitWriter that appends to the same output
 * vector. The code tables and the DCT cosines are built on the first call and read by every later
 * one, while the DC predictors live for one call only. The end-of-image marker is written only
 * after the writer is flushed.
 */
#include "jpeg_encoder.h"

#include <algorithm>
#include <cmath>

namespace outlibs {
namespace {

// Indexed by scan position k, gives the natural row-major position (row*8+column) of the k-th
// coefficient; WriteQuant and EncodeBlock both read it this way.
constexpr unsigned char kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Kept in natural row-major order, like the coefficients they divide; ScaleQuant scales them and
// WriteQuant reorders them on output.
constexpr unsigned char kLumaQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr unsigned char kChromaQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// bits[i] is the number of codes that are i+1 bits long; values lists the symbols in order of
// increasing code, so its size must equal the sum of bits.
struct HuffSpec {
  unsigned char bits[16];
  std::vector<unsigned char> values;
};

const HuffSpec kLumaDc{{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
                       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
const HuffSpec kChromaDc{{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
                         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
// AC symbols hold a zero run in the high nibble and a category in the low nibble, as EncodeBlock
// forms them; 0x00 and 0xF0 are the two special symbols used there.
const HuffSpec kLumaAc{
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
    {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
     0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
     0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
     0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
     0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
     0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
     0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
     0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
     0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
     0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
     0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};
const HuffSpec kChromaAc{
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
     0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
     0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
     0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
     0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
     0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
     0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
     0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
     0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
     0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
     0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}};

// Code and length per symbol, from the canonical construction of the bit counts.
struct HuffCodes {
  uint16_t code[256] = {};
  unsigned char size[256] = {};
  // Codes of one length are consecutive, and each new length doubles the counter, which appends a
  // 0 bit. Example: with no 1-bit code, two 2-bit codes and one 3-bit code, the symbols get 00, 01
  // and 100. Symbols absent from the spec keep size 0.
  explicit HuffCodes(const HuffSpec& spec) {
    uint16_t next = 0;
    size_t k = 0;
    for (int len = 1; len <= 16; ++len) {
      for (int i = 0; i < spec.bits[len - 1]; ++i, ++k) {
        code[spec.values[k]] = next++;
        size[spec.values[k]] = static_cast<unsigned char>(len);
      }
      next = static_cast<uint16_t>(next << 1);
    }
  }
};

class BitWriter {
 public:
  explicit BitWriter(std::vector<unsigned char>& out) : out_(out) {}
  // Appends the low `count` bits of `bits`, most significant first. Only the n_ pending bits of
  // acc_ matter, and fewer than 8 remain between calls, so a call of up to 16 bits never pushes
  // them past 32. Whole bytes leave from the top of the pending bits.
  void Put(uint32_t bits, int count) {
    acc_ = (acc_ << count) | (bits & ((1u << count) - 1));
    n_ += count;
    while (n_ >= 8) {
      unsigned char b = static_cast<unsigned char>(acc_ >> (n_ - 8));
      out_.push_back(b);
      // A 0xFF data byte is followed by 0 so that a decoder does not take it for the start of a
      // marker.
      if (b == 0xFF) out_.push_back(0);  // byte stuffing
      n_ -= 8;
    }
  }
  void Flush() {
    // Fills the last partial byte with 1 bits: with 3 bits pending, 5 ones follow, because the
    // mask in Put keeps only 8 - n_ of 0x7F's bits, all of which are ones.
    if (n_ > 0) Put(0x7F, 8 - n_);  // pad with one bits
  }

 private:
  std::vector<unsigned char>& out_;
  uint32_t acc_ = 0;
  int n_ = 0;
};

void Marker(std::vector<unsigned char>& out, unsigned char m) {
  out.push_back(0xFF);
  out.push_back(m);
}
void Put16(std::vector<unsigned char>& out, unsigned v) {
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v));
}

// Length 67 = 2 length bytes + 1 id byte + 64 one-byte entries; the id is 0 or 1, so the high
// nibble stays 0, which marks 8-bit entries.
void WriteQuant(std::vector<unsigned char>& out, int id, const unsigned char* table) {
  Marker(out, 0xDB);
  Put16(out, 67);
  out.push_back(static_cast<unsigned char>(id));
  for (int i = 0; i < 64; ++i) out.push_back(table[kZigzag[i]]);
}

// Length = 2 length bytes + 1 class/id byte + 16 counts + the symbols; the class (0 DC, 1 AC) goes
// in the high nibble.
void WriteHuff(std::vector<unsigned char>& out, int cls, int id, const HuffSpec& spec) {
  Marker(out, 0xC4);
  Put16(out, static_cast<unsigned>(3 + 16 + spec.values.size()));
  out.push_back(static_cast<unsigned char>(cls << 4 | id));
  out.insert(out.end(), spec.bits, spec.bits + 16);
  out.insert(out.end(), spec.values.begin(), spec.values.end());
}

// Quality 50 gives scale 100 and the base table itself ((16*100+50)/100 = 16); quality 25 gives
// 200 and doubles each entry; quality 100 gives 0, and the clamp keeps every entry at least 1 so
// Transform never divides by zero. The caller must pass 1 to 100.
void ScaleQuant(const unsigned char* base, int quality, unsigned char* out) {
  int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  for (int i = 0; i < 64; ++i) out[i] = static_cast<unsigned char>(std::clamp((base[i] * scale + 50) / 100, 1, 255));
}

// Bits needed for the magnitude of v, and its appended bits (ones' complement when negative).
int Category(int v) {
  // The bit length of |v|: 0 for 0, 1 for ±1, 2 for ±2 and ±3, 10 for ±1023.
  int a = v < 0 ? -v : v, n = 0;
  while (a) ++n, a >>= 1;
  return n;
}

class BlockCoder {
 public:
  // cos_[u][x] is cos((2x+1)uπ/16), with row u = 0 scaled by √½; together with the /2 of each pass
  // this gives the orthonormal 8-point DCT.
  BlockCoder() {
    for (int u = 0; u < 8; ++u)
      for (int x = 0; x < 8; ++x)
        cos_[u][x] = std::cos((2 * x + 1) * u * 3.14159265358979323846 / 16) * (u == 0 ? std::sqrt(0.5) : 1.0);
  }
  // Forward DCT of level-shifted samples, quantised, in natural order.
  void Transform(const double in[64], const unsigned char* quant, int out[64]) const {
    // Separable: each row y is first transformed into tmp[y*8+u], then each column of tmp, so
    // 2×64×8 products are needed instead of 64×64.
    double tmp[64];
    for (int y = 0; y < 8; ++y)
      for (int u = 0; u < 8; ++u) {
        double s = 0;
        for (int x = 0; x < 8; ++x) s += cos_[u][x] * in[y * 8 + x];
        tmp[y * 8 + u] = s / 2;
      }
    for (int u = 0; u < 8; ++u)
      for (int v = 0; v < 8; ++v) {
        double s = 0;
        for (int y = 0; y < 8; ++y) s += cos_[v][y] * tmp[y * 8 + u];
        // Baseline codes carry AC magnitudes below 1024.
        int q = static_cast<int>(std::lround(s / 2 / quant[v * 8 + u]));
        // The DC term (u = v = 0) is left unclamped; EncodeBlock codes only its difference from
        // the previous block.
        out[v * 8 + u] = u + v == 0 ? q : std::clamp(q, -1023, 1023);
      }
  }

 private:
  double cos_[8][8];
};

// Codes the DC as the difference from this component's previous block, then the 63 AC terms in
// scan order, each as a (zero run, category) symbol followed by the value's bits.
void EncodeBlock(BitWriter& w, const int coef[64], int& prevDc, const HuffCodes& dc, const HuffCodes& ac) {
  int diff = coef[0] - prevDc;
  prevDc = coef[0];
  int cat = Category(diff);
  w.Put(dc.code[cat], dc.size[cat]);
  // A negative value is sent as v - 1 cut to cat bits, which is its ones' complement: diff = -3
  // with cat 2 gives -4 & 3 = 00, and diff = 3 gives 11.
  if (cat) w.Put(static_cast<uint32_t>(diff < 0 ? diff - 1 : diff), cat);
  int run = 0;
  for (int k = 1; k < 64; ++k) {
    int v = coef[kZigzag[k]];
    if (v == 0) {
      ++run;
      continue;
    }
    // One symbol holds a run of at most 15 zeros, and each 0xF0 stands for 16 more, so a run of 20
    // before a value becomes 0xF0 and then symbol 4<<4|c.
    while (run > 15) {
      w.Put(ac.code[0xF0], ac.size[0xF0]);
      run -= 16;
    }
    int c = Category(v);
    int sym = run << 4 | c;
    w.Put(ac.code[sym], ac.size[sym]);
    w.Put(static_cast<uint32_t>(v < 0 ? v - 1 : v), c);
    run = 0;
  }
  // Trailing zeros, however many, are closed by the single symbol 0; a block whose last
  // coefficient is non-zero ends without it.
  if (run) w.Put(ac.code[0], ac.size[0]);
}

}  // namespace

std::vector<unsigned char> EncodeJpeg(const JpegSource& src, int quality) {
  const int nc = src.components;
  if (!src.pixels || src.width == 0 || src.height == 0 || src.width > 65535 || src.height > 65535 ||
      (nc != 1 && nc != 3) || src.bytesPerLine < static_cast<size_t>(src.width) * nc)
    return {};
  // The last line's end must be addressable: a line length from outside cannot wrap it.
  if (src.bytesPerLine > (SIZE_MAX - static_cast<size_t>(src.width) * nc) / src.height) return {};
  quality = std::clamp(quality, 1, 100);
  // q[0] serves luma or gray and q[1] both chroma components; both are computed, but a gray image
  // writes only q[0].
  unsigned char q[2][64];
  ScaleQuant(kLumaQuant, quality, q[0]);
  ScaleQuant(kChromaQuant, quality, q[1]);

  std::vector<unsigned char> out;
  Marker(out, 0xD8);
  Marker(out, 0xE0);  // JFIF, density in dots per inch
  Put16(out, 16);
  for (char c : {'J', 'F', 'I', 'F', '\0'}) out.push_back(static_cast<unsigned char>(c));
  // JFIF version bytes 1 and 1.
  out.push_back(1);
  out.push_back(1);
  bool dpi = src.xDensity && src.yDensity;
  // Unit 1 (dots per inch) carries the source's densities when both are set; otherwise unit 0 with
  // 1:1 states only an aspect ratio.
  out.push_back(dpi ? 1 : 0);
  Put16(out, dpi ? src.xDensity : 1);
  Put16(out, dpi ? src.yDensity : 1);
  // No thumbnail: its width and height are 0.
  out.push_back(0);
  out.push_back(0);
  WriteQuant(out, 0, q[0]);
  if (nc == 3) WriteQuant(out, 1, q[1]);
  Marker(out, 0xC0);  // baseline
  // Frame header: 8-bit precision, then height before width, then for each component its id (1 to
  // nc), 1×1 sampling (0x11, no subsampling) and its quant table, 0 for the first component and 1
  // for chroma.
  Put16(out, static_cast<unsigned>(8 + 3 * nc));
  out.push_back(8);
  Put16(out, src.height);
  Put16(out, src.width);
  out.push_back(static_cast<unsigned char>(nc));
  for (int c = 0; c < nc; ++c) {
    out.push_back(static_cast<unsigned char>(c + 1));
    out.push_back(0x11);
    out.push_back(c == 0 ? 0 : 1);
  }
  WriteHuff(out, 0, 0, kLumaDc);
  WriteHuff(out, 1, 0, kLumaAc);
  if (nc == 3) {
    WriteHuff(out, 0, 1, kChromaDc);
    WriteHuff(out, 1, 1, kChromaAc);
  }
  Marker(out, 0xDA);
  // One interleaved scan of every component; each takes DC and AC table 0 (luma) or 1 (chroma),
  // packed as DC<<4|AC.
  Put16(out, static_cast<unsigned>(6 + 2 * nc));
  out.push_back(static_cast<unsigned char>(nc));
  for (int c = 0; c < nc; ++c) {
    out.push_back(static_cast<unsigned char>(c + 1));
    out.push_back(c == 0 ? 0x00 : 0x11);
  }
  // Spectral range 0 to 63 with no successive approximation: the whole block in one pass, as
  // baseline requires.
  out.push_back(0);
  out.push_back(63);
  out.push_back(0);

  // Built on the first call and only read afterwards, so every later call shares them.
  static const HuffCodes dcCodes[2] = {HuffCodes(kLumaDc), HuffCodes(kChromaDc)};
  static const HuffCodes acCodes[2] = {HuffCodes(kLumaAc), HuffCodes(kChromaAc)};
  static const BlockCoder coder;
  BitWriter w(out);
  // DC prediction runs across the whole scan for each component, starting at 0, because no restart
  // markers are written.
  int prevDc[3] = {};
  // One MCU per 8×8 area: the blocks of all components for one area are coded back to back, the
  // order the interleaved scan expects.
  for (uint32_t by = 0; by < src.height; by += 8) {
    for (uint32_t bx = 0; bx < src.width; bx += 8) {
      double block[3][64];
      for (int y = 0; y < 8; ++y) {
        // Edges repeat the last line and column.
        const unsigned char* line = src.pixels + std::min(by + y, src.height - 1) * src.bytesPerLine;
        for (int x = 0; x < 8; ++x) {
          const unsigned char* p = line + static_cast<size_t>(std::min(bx + x, src.width - 1)) * nc;
          if (nc == 1) {
            block[0][y * 8 + x] = p[0] - 128.0;
          } else {
            double r = p[0], g = p[1], b = p[2];
            // Y is level-shifted by 128; Cb and Cr come out already centred on 0, so they need no
            // shift.
            block[0][y * 8 + x] = 0.299 * r + 0.587 * g + 0.114 * b - 128.0;
            block[1][y * 8 + x] = -0.168736 * r - 0.331264 * g + 0.5 * b;
            block[2][y * 8 + x] = 0.5 * r - 0.418688 * g - 0.081312 * b;
          }
        }
      }
      for (int c = 0; c < nc; ++c) {
        int coef[64];
        int t = c == 0 ? 0 : 1;
        // Chroma components (c = 1, 2) share the second quant and Huffman tables.
        coder.Transform(block[c], q[t], coef);
        EncodeBlock(w, coef, prevDc[c], dcCodes[t], acCodes[t]);
      }
    }
  }
  // The padding must come before the end marker, or the last bits of the scan would be lost.
  w.Flush();
  Marker(out, 0xD9);
  return out;
}

}  // namespace outlibs
