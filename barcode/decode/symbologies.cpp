/*
 * Holds the pattern tables and the check digit rule that the decoder matches scan line runs
 * against. Code 128 and EAN-13 store element widths in modules as digit strings, while Interleaved
 * 2 of 5 and Code 39 store narrow/wide classes. The decoder compares whole strings built the same
 * way, so each entry's length must equal the element count its reader extracts.
 */
#include "decode/symbologies.h"

namespace kqbc {

// Indexed by symbol value; 106 entries of six widths summing to 11, then the seven-element stop of
// 13 modules.
const std::array<std::string_view, 107> kCode128Patterns = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};

// Four widths per digit summing to seven modules; the G code is found by reversing these strings.
const std::array<std::string_view, 10> kEanLWidths = {"3211", "2221", "2122", "1411", "1132",
                                                      "1231", "1114", "1312", "1213", "3112"};
// Row index is the implied first digit.
const std::array<std::string_view, 10> kEanParity = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL",
                                                     "LGLLGG", "LGGLLG", "LGGGLL", "LGLGLG",
                                                     "LGLGGL", "LGGLGL"};

// Each pattern has exactly two 'w', matching the wide count the decoder asks for.
const std::array<std::string_view, 10> kI25Patterns = {"nnwwn", "wnnnw", "nwnnw", "wwnnn",
                                                       "nnwnw", "wnwnn", "nwwnn", "nnnww",
                                                       "wnnwn", "nwnwn"};

// Each pattern has exactly three 'w' among nine elements.
const std::array<Code39Char, 44> kCode39Chars = {{
    {'0', "nnnwwnwnn"}, {'1', "wnnwnnnnw"}, {'2', "nnwwnnnnw"}, {'3', "wnwwnnnnn"},
    {'4', "nnnwwnnnw"}, {'5', "wnnwwnnnn"}, {'6', "nnwwwnnnn"}, {'7', "nnnwnnwnw"},
    {'8', "wnnwnnwnn"}, {'9', "nnwwnnwnn"}, {'A', "wnnnnwnnw"}, {'B', "nnwnnwnnw"},
    {'C', "wnwnnwnnn"}, {'D', "nnnnwwnnw"}, {'E', "wnnnwwnnn"}, {'F', "nnwnwwnnn"},
    {'G', "nnnnnwwnw"}, {'H', "wnnnnwwnn"}, {'I', "nnwnnwwnn"}, {'J', "nnnnwwwnn"},
    {'K', "wnnnnnnww"}, {'L', "nnwnnnnww"}, {'M', "wnwnnnnwn"}, {'N', "nnnnwnnww"},
    {'O', "wnnnwnnwn"}, {'P', "nnwnwnnwn"}, {'Q', "nnnnnnwww"}, {'R', "wnnnnnwwn"},
    {'S', "nnwnnnwwn"}, {'T', "nnnnwnwwn"}, {'U', "wwnnnnnnw"}, {'V', "nwwnnnnnw"},
    {'W', "wwwnnnnnn"}, {'X', "nwnnwnnnw"}, {'Y', "wwnnwnnnn"}, {'Z', "nwwnwnnnn"},
    {'-', "nwnnnnwnw"}, {'.', "wwnnnnwnn"}, {' ', "nwwnnnwnn"}, {'$', "nwnwnwnnn"},
    {'/', "nwnwnnnwn"}, {'+', "nwnnnwnwn"}, {'%', "nnnwnwnwn"}, {'*', "nwnnwnwnn"},
}};

int EanCheckDigit(std::string_view twelve_digits) {
  int sum = 0;
  for (size_t i = 0; i < twelve_digits.size(); ++i) {
    sum += (twelve_digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
  }
  // The outer mod 10 turns a sum already ending in 0 into check digit 0 instead of 10; a sum of 89
  // gives 1.
  return (10 - sum % 10) % 10;
}

}  // namespace kqbc
