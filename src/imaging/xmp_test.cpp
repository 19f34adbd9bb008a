/*
 * Checks the XMP packet and its embedding by reading the results back: line by line, with Python's
 * XML parser, at fixed byte offsets and through the image decoder. Lines splits a packet so that
 * tests can address single lines, and ReadWithPython shows what an independent parser makes of the
 * escaped values. The container tests encode a small generated picture first and compare the
 * output with that input. Running them needs python3 on the path.
 */
#include "imaging/xmp.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "imaging/codec.h"
#include "imaging/synthetic_image.h"
#include "imaging/test_support.h"
#include "support/temp_home.h"

namespace brishka::imaging {
namespace {

using testing::BE32;
using testing::LE32;

// The loop runs one step past the last character, so a final line without a line break is counted;
// a trailing break would add an empty entry.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == '\n') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

TEST(XmpTest, PacketHasEighteenLinesWithValuesInPlace) {
  std::string xmp = GenerateXMP("a cat", {"one", "two", "three"}, "flux:dev", "2025-06-14T15:30:12");
  auto lines = Lines(xmp);
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_NE(xmp.back(), '\n');
  EXPECT_EQ(lines[0], R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>)");
  EXPECT_EQ(lines[2], R"( <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)");
  EXPECT_EQ(lines[7], R"(    dc:date="2025-06-14T15:30:12")");
  EXPECT_EQ(lines[8], R"(    xmp:Model="flux:dev">)");
  EXPECT_EQ(lines[10], R"(    <rdf:Alt><rdf:li xml:lang="x-default">a cat</rdf:li></rdf:Alt>)");
  EXPECT_EQ(lines[13], "    <rdf:Bag><rdf:li>one</rdf:li><rdf:li>two</rdf:li><rdf:li>three</rdf:li></rdf:Bag>");
  EXPECT_EQ(lines[17], R"(</x:xmpmeta><?xpacket end="r"?>)");
  // An empty tag list keeps the Bag line in place, still at index 13.
  EXPECT_EQ(Lines(GenerateXMP("p", {}, "m", "d"))[13], "    <rdf:Bag></rdf:Bag>");
}

TEST(XmpTest, EscapesSpecialAndUnrepresentableCharacters) {
  // Literals such as "a\x01" "b" are split because a hex escape takes in every hex digit that
  // follows, and b is one. The last case expects two replacements, one for each byte of the cut
  // character.
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"(Tom & "Jerry" <3 'x')", "Tom &amp; &quot;Jerry&quot; &lt;3 &apos;x&apos;"},
      {"Straße ☕", "Straße ☕"},
      {std::string("a\x01" "b\tc\n", 6), "a\xef\xbf\xbd" "b\tc\n"},
      {"bad \xff\xfe byte", "bad \xef\xbf\xbd\xef\xbf\xbd byte"},
      {"cut \xe2\x98", "cut \xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(XmlEscape(c.in), c.out) << c.in;
}

// What Python's XML parser reads from `packet` with `script` (given the parsed tree `t`);
// empty when the packet does not parse.
std::string ReadWithPython(const std::string& packet, const std::string& script) {
  brishka::testing::TempHome home;
  auto file = home.path() / "packet.xml";
  testing::WriteAll(file, packet);
  // `script` ends up inside a double-quoted shell argument, so it has to use single quotes for its
  // own strings.
  auto r = testing::RunCommand("python3 -c \"import sys,xml.etree.ElementTree as E; "
                               "t=E.parse(sys.argv[1]); " + script + "\" " + testing::Quote(file));
  EXPECT_EQ(r.status, 0) << r.out;
  return r.status == 0 ? r.out : "";
}

TEST(XmpTest, PacketWithSpecialCharactersParsesAsXml) {
  // The trailing control character cannot be carried by XML; it comes back as U+FFFD while the
  // other characters return unchanged.
  std::string prompt = R"(cats & dogs < "birds" > 'fish' )" + std::string("\x02");
  std::string xmp = GenerateXMP(prompt, {"a&b", "<tag>", "\"q\""}, "model<&>\"", "2025-01-02T03:04:05");
  EXPECT_EQ(ReadWithPython(
                xmp,
                "ns={'rdf':'http://www.w3.org/1999/02/22-rdf-syntax-ns#','dc':'http://purl.org/dc/elements/1.1/'};"
                "print(t.find('.//dc:description/rdf:Alt/rdf:li',ns).text);"
                "print('|'.join(li.text for li in t.findall('.//dc:subject/rdf:Bag/rdf:li',ns)))"),
            "cats & dogs < \"birds\" > 'fish' \xef\xbf\xbd\na&b|<tag>|\"q\"\n");
}

TEST(XmpTest, ANegativePromptIsAnAttributeOfOurNamespaceAndParses) {
  // The line break matters here: written raw in an attribute, the parser would hand it back as a
  // space. As "&#10;" it survives, which the Python output confirms.
  const std::string negative = "blurry & <text>, \"logos\"\nlow quality";
  std::string xmp = GenerateXMP("a cat", {"t"}, "m", "2025-01-02T03:04:05", negative);
  auto lines = Lines(xmp);
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[8], R"(    xmp:Model="m")");
  EXPECT_EQ(lines[9], R"(    xmlns:brishka="https://brishka.github.io/xmp/1.0/")");
  EXPECT_EQ(lines[10], R"(    brishka:NegativePrompt="blurry &amp; &lt;text&gt;, &quot;logos&quot;&#10;low quality">)");
  // The two added lines move the Bag from index 13 to 15.
  EXPECT_EQ(lines[15], "    <rdf:Bag><rdf:li>t</rdf:li></rdf:Bag>");
  EXPECT_EQ(ReadWithPython(xmp,
                           "d=t.find('.//{http://www.w3.org/1999/02/22-rdf-syntax-ns#}Description');"
                           "print(repr(d.get('{https://brishka.github.io/xmp/1.0/}NegativePrompt')))"),
            "'blurry & <text>, \"logos\"\\nlow quality'\n");
}

TEST(XmpTest, PngChunkFollowsIhdrWithValidCrc) {
  auto png = EncodePNG(testing::SyntheticPhoto(40, 30));
  ASSERT_TRUE(png);
  std::string packet = GenerateXMP("p", {}, "m", "d");
  auto out = EmbedMetadataPNG(*png, packet);
  ASSERT_TRUE(out);
  // The chunk adds 12 bytes for length, type and CRC, and 22 for the keyword with its five zero
  // bytes.
  ASSERT_EQ(out->size(), png->size() + 12 + 22 + packet.size());
  EXPECT_EQ(out->substr(0, 33), png->substr(0, 33));
  EXPECT_EQ(out->substr(33 + 12 + 22 + packet.size()), png->substr(33));
  std::uint32_t len = BE32(*out, 33);
  EXPECT_EQ(len, 22 + packet.size());
  EXPECT_EQ(out->substr(37, 4), "iTXt");
  EXPECT_EQ(out->substr(41, 22), std::string("XML:com.adobe.xmp\0\0\0\0\0", 22));
  EXPECT_EQ(out->substr(63, packet.size()), packet);
  // The CRC starts at the type, at byte 37, and so covers 4 bytes more than the data length. The
  // stored value follows the data at 41 + len.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(out->data() + 37), len + 4);
  EXPECT_EQ(BE32(*out, 41 + len), crc);
}

TEST(XmpTest, RefusesWhatIsNotPngOrWebp) {
  std::string sig("\x89PNG\r\n\x1a\n", 8);
  // The signature and 24 more bytes make 32, one short of the required 33; the next case is long
  // enough but has no signature.
  EXPECT_EQ(EmbedMetadataPNG(sig + std::string(24, 'x'), "p").error().Text(), "invalid png data");
  EXPECT_EQ(EmbedMetadataPNG(std::string(40, 'x'), "p").error().Text(), "invalid png data");
  EXPECT_EQ(EmbedMetadataWebP("RIFF\0\0\0\0WEB", "p").error().Text(), "invalid webp data");
  // The explicit length keeps the zero bytes in the string, so all 12 bytes arrive and the wrong
  // tag is what makes it fail.
  EXPECT_EQ(EmbedMetadataWebP(std::string("RIFX\4\0\0\0WEBP", 12), "p").error().Text(), "invalid webp data");
}

TEST(XmpTest, WebpBecomesExtendedWithXmpChunkLast) {
  for (int bands : {3, 4}) {
    auto webp = EncodeWebPLossless(testing::SyntheticPhoto(37, 21, bands));
    ASSERT_TRUE(webp);
    ASSERT_EQ(webp->substr(12, 4), "VP8L");  // our encoder writes the simple format
    // Three and four bytes, to cover a packet with a pad byte and one without.
    for (std::string packet : {std::string("odd"), std::string("even")}) {
      auto out = EmbedMetadataWebP(*webp, packet);
      ASSERT_TRUE(out);
      EXPECT_EQ(LE32(*out, 4), out->size() - 8);
      EXPECT_EQ(out->substr(12, 4), "VP8X");
      EXPECT_EQ(LE32(*out, 16), 10u);
      unsigned char flags = static_cast<unsigned char>((*out)[20]);
      // 0x04 is the XMP flag; the 4-band picture adds 0x10 for alpha.
      EXPECT_EQ(flags, bands == 4 ? 0x14 : 0x04);
      // The VP8X payload starts at byte 20 with flags and three reserved bytes, then 24-bit width
      // - 1 at 24 and height - 1 at 27: 37 x 21 is stored as 36 and 20.
      EXPECT_EQ(LE32(*out, 24) & 0xffffff, 36u);
      EXPECT_EQ(LE32(*out, 27) & 0xffffff, 20u);
      EXPECT_EQ(out->substr(30, 4), "VP8L");
      // Counts back from the end over the packet, its pad byte if the length is odd, and the
      // 8-byte chunk header.
      std::size_t xmp_at = out->size() - packet.size() - (packet.size() & 1) - 8;
      EXPECT_EQ(out->substr(xmp_at, 4), "XMP ");
      EXPECT_EQ(LE32(*out, xmp_at + 4), packet.size());
      EXPECT_EQ(out->substr(xmp_at + 8, packet.size()), packet);
      // Embedding again replaces the packet instead of adding a second one.
      auto again = EmbedMetadataWebP(*out, "second");
      ASSERT_TRUE(again);
      // The first match is already the last chunk (6 bytes of "second" without padding, plus the
      // header), so no older packet is left in front of it.
      EXPECT_EQ(again->find("XMP "), again->size() - 6 - 8);
      auto decoded = DecodeImage(testing::Bytes(*again));
      ASSERT_TRUE(decoded) << decoded.error().Text();
      EXPECT_EQ(decoded->width, 37);
    }
  }
}

}  // namespace
}  // namespace brishka::imaging
