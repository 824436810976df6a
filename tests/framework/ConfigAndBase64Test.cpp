/*
 * Checks small framework helpers one at a time: four-character codes and version strings,
 * channel-configuration parsing, Base64 encoding and decoding, the mapping of page key codes, and
 * the fixed-size key-text field. Each test calls a helper directly and compares it with literal
 * expectations, and no test shares state with another.
 */
#include <gtest/gtest.h>

#include "framework/Base64.h"
#include "framework/Config.h"
#include "framework/IPlugStructs.h"

namespace iplug {
namespace {

TEST(Config, FourCharacterCodesPutTheFirstCharacterHighest) {
  EXPECT_EQ(MakeFourCC("Corv"), 0x436F7276);
  EXPECT_EQ(MakeFourCC('Q', 'n', 'd', 'l'), 0x516E646C);
  EXPECT_EQ(VersionToString(0x10000), "1.0.0");
  EXPECT_EQ(VersionToString(0x10203), "1.2.3");
}

TEST(Config, ChannelConfigurationsParse) {
  std::vector<ChannelIOConfig> configs;
  ASSERT_TRUE(ParseChannelIO("0-2", configs));
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].Inputs, 0);
  EXPECT_EQ(configs[0].Outputs, 2);
  // A successful parse replaces the vector's contents rather than appending to it: after this
  // two-entry string the size is 2, not 3.
  ASSERT_TRUE(ParseChannelIO("1-1 2-2", configs));
  EXPECT_EQ(configs.size(), 2u);
  for (const char* bad : {"2", "a-2", "0-", "-2", "0-2 x", "0--2", "99999-2"}) {
    // Each malformed string must fail and leave this single preset entry in place.
    configs.assign(1, {});
    EXPECT_FALSE(ParseChannelIO(bad, configs)) << bad;
    EXPECT_EQ(configs.size(), 1u) << bad;  // untouched
  }
}

TEST(Base64, MatchesTheStandardVectorsBothWays) {
  const struct {
    const char* Plain;
    const char* Encoded;
  } vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& v : vectors) {
    const std::string plain = v.Plain;
    EXPECT_EQ(Base64Encode(plain.data(), plain.size()), v.Encoded);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(Base64Decode(v.Encoded, bytes)) << v.Encoded;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), plain);
  }
  const uint8_t binary[] = {0xFF, 0x00, 0xFE, 0x80};
  std::vector<uint8_t> back;
  ASSERT_TRUE(Base64Decode(Base64Encode(binary, sizeof binary), back));
  EXPECT_EQ(back, std::vector<uint8_t>(binary, binary + 4));
  // Missing or short padding, a stray character and data after padding all fail, and the output
  // keeps its preset single byte.
  for (const char* bad : {"Z", "Zg=", "Z===", "Zm9v!", "Zg==Zg=="}) {
    back = {1};
    EXPECT_FALSE(Base64Decode(bad, back)) << bad;
    EXPECT_EQ(back.size(), 1u);
  }
}

TEST(KeyCodes, PageKeysMapToTheFrameworkCodes) {
  const struct {
    int Browser, Mapped;
  } cases[] = {{32, 32}, {97, 49}, {96, 48}, {105, 57}, {91, 0},  {8, 8},   {13, 13}, {16, 16}, {20, 20},
               {21, 0},  {27, 27}, {40, 40}, {41, 0},   {45, 45}, {46, 46}, {65, 65}, {90, 90}, {112, 112},
               {123, 123}, {124, 0}, {-5, 0}, {1000, 0}};
  // Codes with no mapping, negatives and values past the listed ranges such as 1000 come back as
  // 0.
  for (const auto& c : cases) EXPECT_EQ(MapPageKeyCode(c.Browser), c.Mapped) << c.Browser;
}

TEST(KeyCodes, KeyTextsNeverOverrunTheirField) {
  // The text is cut to at most four bytes and never mid-character: é takes two bytes, so the
  // three-byte euro sign that would need five is dropped, while the four-byte character below fits
  // exactly and the following '!' does not.
  EXPECT_STREQ(IKeyPress("ArrowLeft", 37).utf8, "Arro");
  EXPECT_STREQ(IKeyPress("a", 65).utf8, "a");
  EXPECT_STREQ(IKeyPress("\xC3\xA9\xE2\x82\xAC", 0).utf8, "\xC3\xA9");  // é then a cut-off euro sign
  EXPECT_STREQ(IKeyPress("\xF0\x9F\x8E\xB9!", 0).utf8, "\xF0\x9F\x8E\xB9");
  EXPECT_STREQ(IKeyPress("", 0).utf8, "");
}

}  // namespace
}  // namespace iplug
