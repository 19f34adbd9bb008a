// The generation service with small doubles behind the model ports (what they are
// asked, what they answer) and the real image writer and database.
#include "backend/service.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include <filesystem>

#include "apperrors/app_error.h"
#include "core/base64.h"
#include "fake_png.h"
#include "core/files.h"
#include "imaging/manager.h"
#include "metadata/image_settings.h"
#include "ports/adapters.h"
#include "support/temp_home.h"

namespace brishka::backend {
namespace {

namespace fs = std::filesystem;

// Answers every image request with the same picture and seed (0: reports none), and
// remembers the requests.
class ImageServer : public ports::OllamaClient {
 public:
  explicit ImageServer(std::int64_t seed) : seed_(seed) {}
  Result<ports::ImageResult> GenerateImage(const core::Context&, const ports::ImageRequest& r,
                                           const ports::ProgressCallback&) const override {
    std::lock_guard lock(mu_);
    requests_.push_back(r);
    // The answer has to be a whole PNG in base64: the service decodes it, checks its end chunk and
    // gives it to the real image writer.
    return ports::ImageResult{core::Base64Encode(fakes::PhotoLikePng(32, 32, "x", 1)), seed_};
  }
  Result<std::string> AnalyzeImage(const core::Context&, const std::string&, const std::string&,
                                   const std::string&) const override {
    return Fail("not used");
  }
  Result<std::string> TranslatePrompt(const core::Context&, const std::string&,
                                      const std::string&) const override {
    return Fail("not used");
  }
  std::vector<std::string> Models() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> models;
    for (const auto& r : requests_) models.push_back(r.model);
    return models;
  }
  // Gives a default request when nothing was asked, because back() on an empty vector is
  // undefined.
  ports::ImageRequest Last() const {
    std::lock_guard lock(mu_);
    return requests_.empty() ? ports::ImageRequest{} : requests_.back();
  }

 private:
  std::int64_t seed_;
  mutable std::mutex mu_;
  mutable std::vector<ports::ImageRequest> requests_;
};

// gtest builds a new fixture for each test, so every test starts with its own home folder, image
// folder and database. Services made within one test share that database, which lets later checks
// count rows over several cases.
class ServiceTest : public ::testing::Test {
 protected:
  // Opening happens here rather than in a constructor because ASSERT_TRUE returns from the
  // function on failure, which a constructor does not allow.
  void SetUp() override {
    auto opened = database::Database::Open({.file = home.path() / "service.db"});
    ASSERT_TRUE(opened) << opened.error().Text();
    db = std::move(*opened);
  }
  // A service with the given settings; `imageAPI` null means the image API is off.
  std::unique_ptr<Service> Make(config::Config cfg, std::shared_ptr<ImageServer> ollama,
                                std::shared_ptr<ImageServer> imageAPI = nullptr) {
    cfg.ImageDir = imageDir.string();
    return std::make_unique<Service>(ctx, std::make_shared<config::Shared>(cfg), db,
                                     std::move(ollama), std::move(imageAPI),
                                     std::make_shared<ports::ImagingAdapter>(images));
  }
  // Leaves HistoryID unset, so the service looks for an entry or adds one. The default seed of 5
  // is a fixed request, not a random one.
  static queue::GenerationParams Params(std::string model, std::int64_t seed = 5) {
    queue::GenerationParams p;
    p.UserPrompt = p.GenerationPrompt = "a lighthouse";
    p.Model = std::move(model);
    p.Width = p.Height = 32;
    p.NumInferenceSteps = 4;
    p.Seed = seed;
    return p;
  }

  // Members are built in this order and destroyed in reverse: imageDir needs home, and images
  // needs ctx and imageDir; db goes first and home last.
  testing::TempHome home;
  fs::path imageDir = home.path() / "images";
  core::Context ctx = core::Context::WithCancel(core::Context::Background());
  imaging::Manager images{ctx, std::make_shared<config::ImageFolder>(imageDir.string())};
  std::shared_ptr<database::Database> db;
};

// Each case runs one generation against its doubles and checks which was asked, for which model,
// and what the answer names. A request with no usable server is tried at the end.
TEST_F(ServiceTest, ChoosesTheServerByModelPrefixAndImageAPIForAll) {
  struct Case {
    const char* name;
    std::string model;
    bool imageAPI;
    bool forAll;
    std::string selected;
    std::string toOllama, toImageAPI;  // the model each server is asked for, "" = not asked
  };
  // In the third row the request names a plain model, but the setting for all models is on and an
  // "openai/" model is selected, so the image API gets "openai/dall-e-3". In the fourth "flux" is
  // selected, so the image API gets the requested name. In the fifth there is no image API, and
  // Ollama serves the request.
  const Case cases[] = {
      {"plain model", "x/z-image-turbo:latest", true, false, "", "x/z-image-turbo:latest", ""},
      {"openai prefix", "openai/gpt-image-1", true, false, "", "", "openai/gpt-image-1"},
      {"for all, openai selected", "x/z-image-turbo:latest", true, true, "openai/dall-e-3", "",
       "openai/dall-e-3"},
      {"for all, other selected", "x/z-image-turbo:latest", true, true, "flux", "",
       "x/z-image-turbo:latest"},
      {"for all without image API", "x/z-image-turbo:latest", false, true, "openai/dall-e-3",
       "x/z-image-turbo:latest", ""},
      {"empty model takes the selected one", "", true, false, "x/flux2-klein:latest",
       "x/flux2-klein:latest", ""},
  };
  for (const auto& c : cases) {
    config::Config cfg;
    cfg.ImageAPIForAll = c.forAll;
    cfg.SelectedModel = c.selected;
    auto ollama = std::make_shared<ImageServer>(0);
    auto api = c.imageAPI ? std::make_shared<ImageServer>(0) : nullptr;
    auto service = Make(cfg, ollama, api);
    auto r = service->GenerateImage(ctx, Params(c.model));
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    auto asked = [](const std::shared_ptr<ImageServer>& s) {
      return s && !s->Models().empty() ? s->Models().front() : std::string();
    };
    EXPECT_EQ(asked(ollama), c.toOllama) << c.name;
    EXPECT_EQ(asked(api), c.toImageAPI) << c.name;
    // Each row has exactly one server asked, so the filled cell is the model expected in the
    // answer.
    EXPECT_EQ(r->Model, c.toOllama.empty() ? c.toImageAPI : c.toOllama) << c.name;
  }

  // An "openai/" model with the image API off: a validation error and no image.
  auto service = Make({}, std::make_shared<ImageServer>(0));
  auto refused = service->GenerateImage(ctx, Params("openai/gpt-image-1"));
  ASSERT_FALSE(refused);
  auto appErr = FindAppError(refused.error());
  ASSERT_TRUE(appErr);
  EXPECT_EQ(appErr->Code, apperrors::ErrorCode::kValidation);
  EXPECT_EQ(appErr->Message,
            "model 'openai/gpt-image-1' needs the OpenAI-compatible image API, which is "
            "disabled in settings");
  // The six cases stored one image each and the refused request added none; a failed count gives
  // -1, which cannot match.
  EXPECT_EQ(db->CountAllImages().value_or(-1), static_cast<std::int64_t>(std::size(cases)));
}

TEST_F(ServiceTest, DrawsRandomSeedsRecordsTheSeedUsedAndBase64OnlyForWizardAssets) {
  struct Case {
    std::int64_t requested, fromServer;
    std::optional<std::int64_t> recorded;  // nullopt: the seed drawn and sent
    bool random;
    std::vector<std::string> tags;
    bool base64;
  };
  // The first row records 12345, the server's report, although the seed sent was a drawn one. The
  // second gets no report and records the drawn seed. Any negative number asks for a drawn seed,
  // as -7 shows, while 0 is passed on and recorded as 0. The tag "wizard" must not pass for
  // "wizard_asset".
  const Case cases[] = {
      {-1, 12345, 12345, true, {}, false},
      {-1, 0, std::nullopt, true, {"wizard_asset"}, true},
      {-7, 0, std::nullopt, true, {}, false},
      {7, 999, 999, false, {"other", "wizard"}, false},
      {7, 0, 7, false, {}, false},
      {0, 0, 0, false, {}, false},
  };
  std::set<std::int64_t> drawn;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    auto server = std::make_shared<ImageServer>(c.fromServer);
    auto service = Make({}, server);
    auto p = Params("m", c.requested);
    p.Tags = c.tags;
    p.NegativePrompt = "fog";
    auto r = service->GenerateImage(ctx, p);
    ASSERT_TRUE(r) << r.error().Text();
    // Only the server double sees the drawn seed when the server reports a different one, so it is
    // read from there.
    const std::int64_t sent = server->Last().seed;
    EXPECT_EQ(server->Last().negative_prompt, "fog");
    if (c.random) {
      EXPECT_GE(sent, 1);
      // The largest value four random bytes can form.
      EXPECT_LE(sent, 4294967295);
      drawn.insert(sent);
    } else {
      EXPECT_EQ(sent, c.requested);
    }
    const std::int64_t recorded = c.recorded.value_or(sent);
    EXPECT_EQ(r->Seed, recorded);
    EXPECT_EQ(r->IsRandomSeed, c.random);
    EXPECT_EQ(!r->Base64.empty(), c.base64);
    EXPECT_TRUE(!c.base64 || core::Base64Decode(r->Base64));
    auto row = db->GetImage(r->ImageID);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Seed, recorded);
    EXPECT_EQ(row->IsRandomSeed, c.random);
    EXPECT_EQ(row->NegativePrompt, "fog");
    // The entry keeps what was asked.
    EXPECT_EQ(db->GetPromptHistoryByID(r->HistoryID)->Seed, c.requested);
  }
  // The three rows with a negative seed draw one each. Two equal draws would fail this, with a
  // chance of about 3 in 4.3 billion.
  EXPECT_EQ(drawn.size(), 3u) << "each random pick is drawn anew";
}

TEST_F(ServiceTest, TheFileCarriesTheRecordedSettingsAsTextUnlessTurnedOff) {
  for (bool embed : {true, false}) {
    config::Config cfg;
    cfg.EmbedSettingsText = embed;
    auto service = Make(cfg, std::make_shared<ImageServer>(777));
    auto r = service->GenerateImage(ctx, Params("m", -1));
    ASSERT_TRUE(r) << r.error().Text();
    auto file = core::ReadFile(imageDir / r->ImagePath);
    ASSERT_TRUE(file);
    auto read = metadata::ReadImageSettings(
        {reinterpret_cast<const std::uint8_t*>(file->data()), file->size()});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->tool, metadata::Tool::kBrishka);
    // The seed the server reports is the one recorded and the one the text tells.
    EXPECT_EQ(read->seed, embed ? std::optional<std::int64_t>(777) : std::nullopt) << embed;
    EXPECT_EQ(read->steps, embed ? std::optional<int>(4) : std::nullopt);
    // Expected in both rounds: the prompt reaches the file even when the settings text is off,
    // while seed and steps come only with it.
    EXPECT_EQ(read->prompt, "a lighthouse");
  }
}

// All five generations go through one service and one database, so entries made by earlier calls
// can be found by later ones.
TEST_F(ServiceTest, ReusesAnExactEntryOnlyWithoutChosenAnchors) {
  auto service = Make({}, std::make_shared<ImageServer>(0));
  auto first = service->GenerateImage(ctx, Params("m"));
  auto p = Params("m");
  p.Width = 64;  // the size does not take part in the match
  auto second = service->GenerateImage(ctx, p);
  auto random = service->GenerateImage(ctx, Params("m", -1));
  auto anchored = Params("m");
  anchored.UserPrompt = "a harbour";  // an entry with chosen anchors is never found again
  anchored.BrandAnchorIDs = std::vector<std::int64_t>{3};
  auto withAnchor1 = service->GenerateImage(ctx, anchored);
  auto withAnchor2 = service->GenerateImage(ctx, anchored);
  for (auto* r : {&first, &second, &random, &withAnchor1, &withAnchor2}) ASSERT_TRUE(*r);
  EXPECT_EQ(second->HistoryID, first->HistoryID);
  EXPECT_NE(random->HistoryID, first->HistoryID) << "seed -1 matches only -1";
  EXPECT_NE(withAnchor2->HistoryID, withAnchor1->HistoryID);
  // Counts stored images, not entries: the second request shares an entry and still adds one.
  EXPECT_EQ(service->GetStatistics().SessionImageCount, 5);
}

}  // namespace
}  // namespace brishka::backend
