// Images saved by the image writer carry the settings as the classic web UI's text,
// which the reader gives back field by field; a server's own text does not survive.
#include <gtest/gtest.h>

#include "config/image_folder.h"
#include "core/context.h"
#include "imaging/manager.h"
#include "metadata/settings_text.h"
#include "metadata/test_files.h"
#include "support/temp_home.h"

namespace brishka::metadata {
namespace {

using testing::Exif;
using testing::Png;
using testing::TextChunk;

// The search resumes one byte after each hit, so overlapping matches count too: "aa" occurs twice
// in "aaa".
int Count(std::string_view haystack, std::string_view needle) {
  int n = 0;
  for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

class EmbeddedTextTest : public ::testing::Test {
 protected:
  // Saves `received` as a generation of kPrompt with kRecord and answers the file.
  std::string Save(const std::string& received, std::string_view format, bool embed) {
    // RecordText is what turns the settings into the embedded text; an empty string here means
    // embedding is turned off.
    const std::string text = embed ? RecordText(kPrompt, kRecord) : std::string();
    auto saved = manager_.SaveImageBytes(imaging::testing::Bytes(received), kPrompt, kRecord.Model,
                                         format, {}, false, kRecord.NegativePrompt, text);
    // EXPECT is used because ASSERT cannot return from a function that gives a value. After a
    // failed save the caller gets an empty string and goes on to its own checks.
    EXPECT_TRUE(saved) << saved.error().Text();
    return saved ? imaging::testing::ReadAll(home_.path() / "images" / saved->path) : std::string();
  }

  // Quotes, a comma, a line break and characters outside ASCII are here so that a lost escape or a
  // wrong encoding shows up in the comparisons.
  static inline const std::string kPrompt = "a \"quoted\" cat, on a mat\nsecond line: ünïcode ☃";
  // Width and height differ, so a reader that swapped them would fail the comparison.
  static inline const generation::Settings kRecord = {
      .Model = "m1", .Width = 4, .Height = 3, .NumInferenceSteps = 20, .Seed = 4242,
      .NegativePrompt = "blurry, \"bad\"\nhands"};

  // The members are built in this order: the folder takes its path from the home and the manager
  // takes the folder, so the declarations must not be reordered.
  brishka::testing::TempHome home_;
  std::shared_ptr<config::ImageFolder> folder_ =
      std::make_shared<config::ImageFolder>((home_.path() / "images").string());
  imaging::Manager manager_{core::Context::Background(), folder_};
};

TEST_F(EmbeddedTextTest, EachFormatCarriesTheTextInPlaceOfTheServersOwn) {
  // Prompt, steps, seed and size all differ from kRecord, so a value leaking from the server's
  // text cannot pass for one of ours.
  const std::string serverText = "a cat\nSteps: 8, Seed: 1, Size: 512x512, Version: stable-diffusion.cpp";
  const std::string serverComment = Exif(false, {}, {testing::UserComment(testing::AsciiComment(serverText))});
  struct Case {
    const char* name;
    std::string received;
    std::string_view format;
  } cases[] = {
      {"png from a server that writes its defaults", Png({TextChunk("parameters", serverText)}), "png"},
      {"png converted to webp", Png({TextChunk("parameters", serverText)}), "webp"},
      {"jpeg kept as received", testing::Jpeg(serverComment), "png"},
  };
  const ImageSettings expected = FromRecord(kPrompt, kRecord);
  // Guards the comparison below: if these were absent from the expected side, a reader that found
  // nothing could still match on them.
  ASSERT_TRUE(expected.prompt && expected.negative_prompt && expected.seed && expected.steps &&
              expected.width && expected.model);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Save(c.received, c.format, true);
    auto read = ReadImageSettings(imaging::testing::Bytes(file));
    ASSERT_TRUE(read) << read.error().Text();
    EXPECT_EQ(*read, expected);
    // The name occurs in the server's text and not in kRecord, so this searches the whole file for
    // remains that the reader might simply have passed over.
    EXPECT_EQ(Count(file, "stable-diffusion.cpp"), 0);
    // Another reader finds the same text where the web UI keeps it.
    const auto path = home_.path() / "check";
    imaging::testing::WriteAll(path, file);
    // Both conditions are needed. The webp case also starts from PNG bytes, and the JPEG case also
    // asks for "png" but stays a JPEG; both keep the text in the EXIF comment.
    const std::string tag = c.received.starts_with("\x89PNG") && c.format == "png" ? "-PNG:Parameters" : "-EXIF:UserComment";
    // With -b exiftool prints the bare value, without a label, so the output can be compared
    // whole.
    auto seen = imaging::testing::RunCommand("exiftool -b " + tag + " " + imaging::testing::Quote(path));
    EXPECT_EQ(seen.out, RecordText(kPrompt, kRecord));
  }
}

TEST_F(EmbeddedTextTest, APngHoldsOneTextChunkThatParsesAsTheWebUIText) {
  const std::string file = Save(Png({TextChunk("parameters", "other\nSteps: 3")}), "png", true);
  // In a PNG chunk the keyword directly follows the chunk type, so the joined string counts the
  // chunks of that type and keyword. iTXt holds UTF-8, which kPrompt needs.
  EXPECT_EQ(Count(file, "iTXtparameters"), 1);
  EXPECT_EQ(Count(file, "tEXtparameters"), 0);
  // No file takes part here, so a failure points at the writing or parsing of the text and not at
  // the image code.
  EXPECT_EQ(ParseWebUIText(RecordText(kPrompt, kRecord)), FromRecord(kPrompt, kRecord));
}

TEST_F(EmbeddedTextTest, TurnedOffTheFileHasOnlyThePacketAndNoServerText) {
  const std::string file = Save(Png({TextChunk("parameters", "other\nSteps: 3")}), "png", false);
  EXPECT_EQ(Count(file, "parameters"), 0);
  auto read = ReadImageSettings(imaging::testing::Bytes(file));
  ASSERT_TRUE(read);
  // Tool and prompt now come from the XMP packet, which has fields for creator, description and
  // model but none for steps.
  EXPECT_EQ(read->tool, Tool::kBrishka);
  EXPECT_EQ(read->prompt, kPrompt);
  EXPECT_FALSE(read->steps);
}

}  // namespace
}  // namespace brishka::metadata
