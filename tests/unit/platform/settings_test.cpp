// The settings source: the POSIX file's text form and the test override.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/settings.h"

namespace {

// The three outcomes a case can expect when reading the name "V".
enum class Kind { Missing, Dword, Text };

// dword is compared only for Kind::Dword and value only for Kind::Text; the other field is filler.
struct ParseCase {
  const char* name;
  const char* text;
  Kind kind;
  uint32_t dword;
  const char* value;
};

class ParseSettings : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSettings, ReadsValueWithItsType) {
  const ParseCase& c = GetParam();
  // The text is parsed directly, without a file. Even empty text yields a key (the Empty case), so
  // every case asserts that the result is not null.
  auto key = plat::ParseSettingsText(c.text);
  ASSERT_NE(key, nullptr);
  std::optional<uint32_t> dword = key->GetDword("V");
  std::optional<std::string> text = key->GetString("V");
  // Each kind checks both getters, so a value that could be read both as a number and as text
  // fails the case.
  switch (c.kind) {
    case Kind::Missing:
      EXPECT_FALSE(dword.has_value());
      EXPECT_FALSE(text.has_value());
      break;
    case Kind::Dword:
      ASSERT_TRUE(dword.has_value());
      EXPECT_EQ(*dword, c.dword);
      EXPECT_FALSE(text.has_value()) << "a value has one type";
      break;
    case Kind::Text:
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(*text, c.value);
      EXPECT_FALSE(dword.has_value()) << "a value has one type";
      break;
  }
}

// Per this table, a value is a Dword only if it is plain decimal digits, or 0x/0X followed by hex
// digits, and fits in 32 bits. A leading zero stays decimal: 010 is 10, while 0x1F is 31. Anything
// else stays text exactly as written, including a sign, a leading blank or tab, a tail, and
// 4294967296 (2^32). A quoted value loses its quotes and stays text. Names are trimmed and
// case-sensitive. A trailing CR is dropped. The later line wins. Lines starting with # after
// blanks, and lines without "=", define nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseSettings,
    ::testing::Values(
        ParseCase{"Decimal", "V=5", Kind::Dword, 5, ""},
        ParseCase{"Hex", "V=0x1F", Kind::Dword, 31, ""},
        ParseCase{"HexUpper", "V=0XfF", Kind::Dword, 255, ""},
        ParseCase{"LeadingZeroIsDecimal", "V=010", Kind::Dword, 10, ""},
        ParseCase{"Zero", "V=0", Kind::Dword, 0, ""},
        ParseCase{"Largest", "V=4294967295", Kind::Dword, 0xFFFFFFFFu, ""},
        ParseCase{"TooLargeIsText", "V=4294967296", Kind::Text, 0, "4294967296"},
        ParseCase{"NegativeIsText", "V=-1", Kind::Text, 0, "-1"},
        ParseCase{"SignedIsText", "V=+1", Kind::Text, 0, "+1"},
        ParseCase{"BlankBeforeNumberIsText", "V= 7", Kind::Text, 0, " 7"},
        ParseCase{"TabBeforeNumberIsText", "V=\t7", Kind::Text, 0, "\t7"},
        ParseCase{"BareHexPrefixIsText", "V=0x", Kind::Text, 0, "0x"},
        ParseCase{"NumberWithTailIsText", "V=12ab", Kind::Text, 0, "12ab"},
        ParseCase{"QuotedNumberIsText", "V=\"5\"", Kind::Text, 0, "5"},
        ParseCase{"WindowsPath", "V=C:\\Logs\\", Kind::Text, 0, "C:\\Logs\\"},
        ParseCase{"EmptyIsText", "V=", Kind::Text, 0, ""},
        ParseCase{"EqualsInValue", "V=a=b", Kind::Text, 0, "a=b"},
        ParseCase{"NameTrimmed", "  V \t=3", Kind::Dword, 3, ""},
        ParseCase{"CrLf", "A=1\r\nV=/var/log/\r\n", Kind::Text, 0, "/var/log/"},
        ParseCase{"LastOneWins", "V=1\nV=text", Kind::Text, 0, "text"},
        ParseCase{"Comment", "# V=5\n", Kind::Missing, 0, ""},
        ParseCase{"IndentedComment", "  # V=5", Kind::Missing, 0, ""},
        ParseCase{"NoEquals", "V 5", Kind::Missing, 0, ""},
        ParseCase{"NamesAreCaseSensitive", "v=5", Kind::Missing, 0, ""},
        ParseCase{"Empty", "", Kind::Missing, 0, ""}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// The injected function replaces the source that OpenSettingsKey reads from. An empty function
// puts the real source back, so values made up here must not leak into the next open.
TEST(SettingsSourceTest, OverrideIsUsedAndEmptyFunctionRestoresTheRealOne) {
  plat::SetSettingsSourceForTest([] {
    auto key = std::make_unique<plat::MemorySettingsKey>();
    key->SetDword("KqInjected", 7);
    key->SetString("SAVEPATH", "injected");
    return std::unique_ptr<plat::SettingsKey>(std::move(key));
  });
  auto key = plat::OpenSettingsKey();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->GetDword("KqInjected"), std::optional<uint32_t>(7));
  EXPECT_EQ(key->GetString("SAVEPATH"), std::optional<std::string>("injected"));

  plat::SetSettingsSourceForTest({});
  auto real = plat::OpenSettingsKey();
  // The real source may have no key on this machine, so only a key that exists is checked for the
  // injected value.
  if (real) EXPECT_FALSE(real->GetDword("KqInjected").has_value());
}

// A name holds one value of one type. Setting it with the other type replaces both the value and
// the type, and an unknown name reads as missing under either type.
TEST(SettingsSourceTest, MemoryKeyReplacesAValueAndItsType) {
  plat::MemorySettingsKey key;
  key.SetDword("A", 1);
  key.SetString("A", "one");
  EXPECT_EQ(key.GetString("A"), std::optional<std::string>("one"));
  EXPECT_FALSE(key.GetDword("A").has_value());
  key.SetDword("A", 2);
  EXPECT_EQ(key.GetDword("A"), std::optional<uint32_t>(2));
  EXPECT_FALSE(key.GetString("A").has_value());
  EXPECT_FALSE(key.GetString("B").has_value());
}

}  // namespace
