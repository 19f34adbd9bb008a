/*
 * Runs Manager against a real image folder in a temporary home, then reads back what reached the
 * disk. The fixture pins the clock, so file names and XMP packets can be compared as exact text.
 * Pictures are made in memory, encoded, saved, and checked by decoding them again, by comparing
 * bytes, or with pngcheck, webpinfo and exiftool, which the tests that call them need on the
 * machine. Failure tests check the error text, and several also count files, since a refused save
 * must leave none behind.
 */
#include "imaging/manager.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/base64.h"
#include "imaging/blurhash.h"
#include "imaging/codec.h"
#include "imaging/synthetic_image.h"
#include "imaging/test_support.h"
#include "imaging/xmp.h"
#include "support/temp_home.h"

namespace brishka::imaging {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Quote;
using testing::ReadAll;
using testing::RunCommand;

// Builds the time from local fields, and the manager formats it back with localtime_r, so names
// read 20250614-153012 whatever the machine's time zone. Months count from 0, so 5 is June;
// tm_isdst = -1 lets mktime work out daylight saving.
std::chrono::system_clock::time_point FixedNow() {
  std::tm t{};
  t.tm_year = 2025 - 1900, t.tm_mon = 5, t.tm_mday = 14, t.tm_hour = 15, t.tm_min = 30, t.tm_sec = 12;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Members are built in declaration order: the folder needs the home's path and the manager needs
// the folder, so the order must stay. Tests keep the folder as non-const, which lets them move or
// change it behind the manager's back.
class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() { manager_.SetClockForTesting(&FixedNow); }

  fs::path Dir() const { return home_.path() / "images"; }
  // Counts regular files at any depth; size folders add nothing. A folder that was never made
  // counts as 0, because the iterator would throw on it.
  std::size_t FileCount() const {
    std::size_t n = 0;
    if (!fs::exists(Dir())) return 0;
    for (auto& e : fs::recursive_directory_iterator(Dir())) n += e.is_regular_file();
    return n;
  }

  brishka::testing::TempHome home_;
  std::shared_ptr<config::ImageFolder> folder_ =
      std::make_shared<config::ImageFolder>((home_.path() / "images").string());
  Manager manager_{core::Context::Background(), folder_};
};

// Shows one underscore per code point: the two-byte ß and the three-byte snowman give one each,
// while the invalid bytes ff and fe give one apiece. In the path case the dots and slashes are
// replaced too, so a prompt cannot name another folder.
TEST(CleanPromptTest, KeepsSafeCharactersAndCutsToTwenty) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"A cat, on a mat!", "A_cat__on_a_mat_"},
      {"Straße am Fluss", "Stra_e_am_Fluss"},
      {"snow-white_07 ☃ x", "snow-white_07___x"},
      {"abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmn", "abcdefghijklmnopqrst"},
      {"", ""},
      {"bad\xff\xfe", "bad__"},
      {"../../etc/passwd", "______etc_passwd"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPrompt(c.in), c.out) << c.in;
}

TEST_F(ManagerTest, SavesPngWithXmpSecondChunkAndBlurHash) {
  Image img = testing::SyntheticPhoto(120, 80);
  std::string png = *EncodePNG(img);
  std::string prompt = R"(A cat & a "dog" <friends>)";
  auto saved = manager_.SaveImageBytes(Bytes(png), prompt, "flux<&>", "png", {"pets", "a&b"}, false);
  ASSERT_TRUE(saved) << saved.error().Text();
  // The 25-character prompt is cut after "fri", at 20 bytes; the comma-free runs of three
  // underscores come from a space, a symbol and a space.
  EXPECT_EQ(saved->path, "120x80/20250614-153012-A_cat___a__dog___fri.png");
  EXPECT_EQ(saved->blurhash, *EncodeBlurHash(img));

  fs::path file = Dir() / saved->path;
  auto check = RunCommand("pngcheck -v " + Quote(file));
  EXPECT_EQ(check.status, 0) << check.out;
  // pngcheck gives the offset of a chunk's type field. IHDR's is 8 signature bytes + 4 length
  // bytes = 12 (0x0c). IHDR ends at 33, so the next chunk's type is at 33 + 4 = 37 (0x25).
  auto ihdr = check.out.find("chunk IHDR at offset 0x0000c");
  auto itxt = check.out.find("chunk iTXt at offset 0x00025");
  EXPECT_NE(ihdr, std::string::npos) << check.out;
  EXPECT_NE(itxt, std::string::npos) << check.out;

  std::string written = ReadAll(file);
  // The signature and IHDR fill the first 33 bytes. Matching them and the whole remaining tail
  // shows that the metadata was inserted and the received bytes were not re-encoded.
  EXPECT_EQ(written.substr(0, 33), png.substr(0, 33));
  EXPECT_EQ(written.substr(written.size() - (png.size() - 33)), png.substr(33));

  auto xmp = RunCommand("exiftool -xmp -b " + Quote(file));
  ASSERT_EQ(xmp.status, 0) << xmp.out;
  EXPECT_EQ(xmp.out, GenerateXMP(prompt, {"pets", "a&b"}, "flux<&>", "2025-06-14T15:30:12"));
  // Reads the fields through an XML parser, so wrong escaping of &, quotes or angle brackets in
  // the packet would show up here.
  auto fields = RunCommand("exiftool -s3 -XMP-dc:Description -XMP-dc:Subject -XMP-xmp:Model " + Quote(file));
  EXPECT_EQ(fields.out, "A cat & a \"dog\" <friends>\npets, a&b\nflux<&>\n");
  // Mode 0644: the owner writes, everyone reads.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(ManagerTest, SavesWebpAsExtendedLosslessFile) {
  Image img = testing::SyntheticPhoto(96, 64, 4);
  auto saved = manager_.SaveImageBytes(Bytes(*EncodePNG(img)), "fox", "m", "webp", {"t"}, false);
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(saved->path, "96x64/20250614-153012-fox.webp");
  fs::path file = Dir() / saved->path;
  auto info = RunCommand("webpinfo " + Quote(file));
  EXPECT_EQ(info.status, 0) << info.out;
  // The RIFF tag, the size and the WEBP tag take 4 bytes each, so the first chunk starts at 12.
  EXPECT_NE(info.out.find("Chunk VP8X at offset     12"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("XMP: 1"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Alpha: 1"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("No error detected."), std::string::npos) << info.out;

  std::string data = ReadAll(file);
  // The RIFF size field at byte 4 leaves out the tag and itself, hence the 8. It must already
  // include the added XMP chunk.
  EXPECT_EQ(testing::LE32(data, 4), data.size() - 8);
  auto back = DecodeImage(Bytes(data));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->bands, 4);
  // Steps one RGBA pixel at a time and skips fully transparent ones, whose hidden colour a
  // lossless WebP encoder may change.
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    if (img.pixels[i + 3] != 0) {
      ASSERT_TRUE(std::equal(&img.pixels[i], &img.pixels[i] + 4, &back->pixels[i])) << i;
    }
  }
  auto xmp = RunCommand("exiftool -xmp -b " + Quote(file));
  EXPECT_EQ(xmp.out, GenerateXMP("fox", {"t"}, "m", "2025-06-14T15:30:12"));
}

// With no settings text there is nothing to embed in a JPEG, so its bytes stay as they came. It is
// still decoded, which gives the size folder and the BlurHash.
TEST_F(ManagerTest, JpegWithPngFormatIsWrittenUnchanged) {
  std::string jpeg = *EncodeForExtension(testing::SyntheticPhoto(64, 48), ".jpg");
  auto saved = manager_.SaveImageBytes(Bytes(jpeg), "photo", "", "png", {}, false);
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(saved->path, "64x48/20250614-153012-photo.png");
  EXPECT_EQ(ReadAll(Dir() / saved->path), jpeg);
  EXPECT_FALSE(saved->blurhash.empty());
}

TEST_F(ManagerTest, UndecodableDataGoesToUnknownOrFailsForWebp) {
  std::string junk = "this is not an image";
  // Signing is asked for, but without a decoded picture it is skipped and the save still succeeds.
  auto saved = manager_.SaveImageBytes(Bytes(junk), "junk", "", "png", {}, true);
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(saved->path, "unknown/20250614-153012-junk.png");
  EXPECT_EQ(saved->blurhash, "");
  EXPECT_EQ(ReadAll(Dir() / saved->path), junk);

  auto webp = manager_.SaveImageBytes(Bytes(junk), "junk2", "", "webp", {}, false);
  ASSERT_FALSE(webp);
  EXPECT_TRUE(webp.error().Text().starts_with("failed to decode image for webp conversion: "))
      << webp.error().Text();
  // The one file is from the first save; the WebP request returned before any write was started.
  EXPECT_EQ(FileCount(), 1u);
}

TEST_F(ManagerTest, WebpAboveTheLosslessLimitFailsAndWritesNothing) {
  // One pixel over the 16383 limit in width, with a height of 2 to keep the buffer at 98304 bytes.
  Image wide{16384, 2, 3, std::vector<std::uint8_t>(16384 * 2 * 3, 77)};
  auto saved = manager_.SaveImageBytes(Bytes(*EncodePNG(wide)), "wide", "", "webp", {}, false);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Text(),
            "failed to encode webp: image of 16384 x 2 pixels exceeds the lossless WebP limit of 16383 pixels");
  EXPECT_EQ(FileCount(), 0u);
}

TEST_F(ManagerTest, BusyStoreRefusesEverySave) {
  auto move = folder_->TryStartMove();
  ASSERT_TRUE(move);
  move->HoldWriters();
  std::string png = *EncodePNG(testing::SyntheticPhoto(8, 8));
  for (const char* format : {"png", "webp"}) {
    auto saved = manager_.SaveImageBytes(Bytes(png), "p", "", format, {}, true);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Text(), "the image folder is being moved; try again when the move has finished");
  }
  // The busy check comes before any folder is made, so not even the image folder may appear.
  EXPECT_FALSE(fs::exists(Dir()));
  // Dropping the move object ends the busy state, and the same manager can save again.
  move.reset();
  EXPECT_TRUE(manager_.SaveImageBytes(Bytes(png), "p", "", "png", {}, false)) << "the move has ended";
}

TEST_F(ManagerTest, SameNameGetsACounterInsteadOfOverwriting) {
  std::string a = *EncodePNG(testing::SyntheticPhoto(16, 16, 3, 1));
  std::string b = *EncodePNG(testing::SyntheticPhoto(16, 16, 3, 2));
  auto first = manager_.SaveImageBytes(Bytes(a), "same", "", "png", {}, false);
  auto second = manager_.SaveImageBytes(Bytes(b), "same", "", "png", {}, false);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->path, "16x16/20250614-153012-same.png");
  EXPECT_EQ(second->path, "16x16/20250614-153012-same-2.png");
  // Had the second save overwritten the first, this would decode to b. Pixels are compared because
  // the stored file also carries the metadata chunk.
  EXPECT_EQ(*DecodeImage(Bytes(ReadAll(Dir() / first->path))), *DecodeImage(Bytes(a)));

  // Many at once: every save gets a file of its own.
  std::vector<std::string> paths(8);
  {
    // Threads join when this scope closes, so every path is set before the sort below. Each thread
    // writes its own element of a vector that is already full size, so no lock is needed.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] { paths[i] = manager_.SaveImageBytes(Bytes(a), "many", "", "png", {}, false)->path; });
  }
  std::sort(paths.begin(), paths.end());
  // On sorted paths, unique returns the end exactly when no two are equal.
  EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end());
  // Two files from the saves above plus eight from the threads.
  EXPECT_EQ(FileCount(), 10u);
}

TEST_F(ManagerTest, SigningMarksThePngAndKeepsTheMetadata) {
  Image img = testing::SyntheticPhoto(256, 256);
  auto saved = manager_.SaveImageBytes(Bytes(*EncodePNG(img)), "signed", "m", "png", {}, true);
  ASSERT_TRUE(saved) << saved.error().Text();
  fs::path file = Dir() / saved->path;
  auto back = DecodeImage(Bytes(ReadAll(file)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bands, 3);
  EXPECT_FALSE(back->pixels == img.pixels);
  // The top half is untouched; only the corner carries the signature.
  std::size_t half = img.pixels.size() / 2;
  // Half of 256 x 256 x 3 bytes is 98304, the first 128 rows.
  EXPECT_TRUE(std::equal(img.pixels.begin(), img.pixels.begin() + half, back->pixels.begin()));
  EXPECT_EQ(RunCommand("pngcheck " + Quote(file)).status, 0);
  EXPECT_EQ(RunCommand("exiftool -s3 -XMP-dc:Description " + Quote(file)).out, "signed\n");
  // The hash must describe the signed picture, since signing replaces the image before it is
  // computed.
  EXPECT_EQ(saved->blurhash, *EncodeBlurHash(*back));
}

TEST_F(ManagerTest, SaveImageDecodesBase64First) {
  auto bad = manager_.SaveImage("not base64!", "p", "", "png", {}, false);
  ASSERT_FALSE(bad);
  // Counting from 0, byte 3 is the space after "not".
  EXPECT_EQ(bad.error().Text(), "failed to decode image data: illegal base64 data at input byte 3");
  std::string png = *EncodePNG(testing::SyntheticPhoto(10, 6));
  auto saved = manager_.SaveImage(core::Base64Encode(png), "b64", "", "png", {}, false);
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(saved->path, "10x6/20250614-153012-b64.png");
}

TEST_F(ManagerTest, UnwritableFolderFailsWithWrappedError) {
  fs::create_directories(Dir());
  // A regular file already holds the name 8x8, so the size folder cannot be created.
  testing::WriteAll(Dir() / "8x8", "a file where the size folder belongs");
  auto saved = manager_.SaveImageBytes(Bytes(*EncodePNG(testing::SyntheticPhoto(8, 8))), "x", "", "png", {}, false);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().Text().starts_with("failed to create image directory: ")) << saved.error().Text();
}

TEST_F(ManagerTest, DeletesOnlyInsideTheImageFolder) {
  fs::create_directories(Dir() / "8x8");
  testing::WriteAll(Dir() / "8x8/a.png", "x");
  testing::WriteAll(home_.path() / "outside.png", "x");
  // The link sits inside the image folder but leads back to the home, so escape/outside.png looks
  // inside by name and resolves to a file outside.
  fs::create_directory_symlink(home_.path(), Dir() / "escape");
  EXPECT_TRUE(manager_.DeleteImage((Dir() / "8x8/a.png").string()));
  EXPECT_FALSE(fs::exists(Dir() / "8x8/a.png"));

  for (fs::path p : {home_.path() / "outside.png", Dir() / "../outside.png", Dir() / "escape/outside.png"}) {
    auto r = manager_.DeleteImage(p.string());
    ASSERT_FALSE(r) << p;
    EXPECT_TRUE(r.error().Text().starts_with("failed to delete image: ")) << r.error().Text();
  }
  EXPECT_TRUE(fs::exists(home_.path() / "outside.png"));
  // A missing file passes the containment check, which accepts paths that do not exist yet; the
  // failure comes from the removal finding nothing.
  auto missing = manager_.DeleteImage((Dir() / "8x8/missing.png").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Text().starts_with("failed to delete image: ")) << missing.error().Text();
}

TEST_F(ManagerTest, ReportsTheConfiguredFolder) {
  EXPECT_EQ(manager_.GetImageDir(), Dir().string());
  // The manager asks the shared folder object on each call, so the change shows at once without a
  // new manager.
  folder_->Set("");
  EXPECT_EQ(manager_.GetImageDir(), (home_.path() / ".brkimg").string());
}

// A model server's answer or an upscale result that is empty, cut short, damaged or a
// bomb fails with the reason and leaves no file.
TEST_F(ManagerTest, HostileDataFailsAndWritesNothing) {
  const std::string png = *EncodePNG(testing::SyntheticPhoto(64, 48));
  std::string bad_crc = png;
  // The closing IEND chunk takes the last 12 bytes, so this byte belongs to the chunk before it,
  // whose checksum then no longer matches.
  bad_crc[bad_crc.size() - 20] ^= 0x55;
  // The expected text is a prefix, written as the "png" format reports it.
  struct Case {
    const char* name;
    std::string data;
    std::string expect;
  } cases[] = {
      {"empty", "", "failed to save image file: the image data is empty"},
      {"cut short", png.substr(0, png.size() / 2), "failed to decode image: "},
      {"broken crc", bad_crc, "failed to decode image: "},
      {"png bomb", testing::PngAnnouncing(65535, 65535),
       "failed to decode image: image of 65535 x 65535 pixels exceeds the limit of 268435456 pixels"},
      {"jpeg bomb", testing::JpegAnnouncing(65500, 65500),
       "failed to decode image: image of 65500 x 65500 pixels exceeds the limit of 268435456 pixels"},
      {"webp bomb", testing::WebPAnnouncing(65535, 65535), "failed to decode image: webp: bad image dimensions"},
  };
  for (const auto& c : cases) {
    // For "png" data with a readable header the file's write starts before the decode fails, so
    // this also checks that an abandoned write leaves nothing.
    for (const char* format : {"png", "webp"}) {
      auto saved = manager_.SaveImageBytes(Bytes(c.data), "hostile", "", format, {}, false);
      ASSERT_FALSE(saved) << c.name << " " << format;
      // WebP requests word decode errors differently: the 24 characters of "failed to decode
      // image: " are swapped for the longer prefix. The empty case keeps its text, as that check
      // comes before the format matters.
      const std::string expect = std::string(format) == "webp" && c.expect.starts_with("failed to decode image: ")
                                     ? "failed to decode image for webp conversion: " + c.expect.substr(24)
                                     : c.expect;
      EXPECT_TRUE(saved.error().Text().starts_with(expect)) << c.name << " " << format << ": " << saved.error().Text();
    }
  }
  EXPECT_EQ(FileCount(), 0u);
}

}  // namespace
}  // namespace brishka::imaging
