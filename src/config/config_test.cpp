/*
 * Checks how a configuration record travels between memory, config.json, the secret store and the
 * settings page, and how the image folder and its move guard behave. The ConfigTest cases put text
 * on disk or call SaveConfig, then load and compare both the record and the raw file, since a key
 * in the wrong place shows only there. The SecretServiceStoreTest cases take the session bus away
 * and so exercise failures alone.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "config/image_folder.h"
#include "config/secret_store.h"
#include "core/files.h"
#include "support/temp_home.h"

namespace brishka::config {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so each starts with its own home_ and no
// config.json left behind by an earlier one.
class ConfigTest : public ::testing::Test {
 protected:
  fs::path File() const { return home_.path() / ".brishka" / "config.json"; }
  // Makes the folder first because std::ofstream creates no directories. The stream is a temporary
  // that closes at the end of its statement, so the text is complete on disk before a test loads
  // it.
  void Write(const std::string& text) {
    fs::create_directories(File().parent_path());
    std::ofstream(File()) << text;
  }
  std::string Read() const { return *core::ReadFile(File()); }

  testing::TempHome home_;
};

// Compared byte for byte, so a new Config field, a changed default or a different field order must
// be repeated here. The key fields are absent because to_json omits them when empty.
constexpr const char* kDefaultsFile = R"({
  "ollama_url": "http://127.0.0.1:11434",
  "selected_model": "x/z-image-turbo:latest",
  "optimization_model": "gnokit/improve-prompt",
  "optimization_url": "",
  "enable_optimization": false,
  "translation_model": "translategemma:4b",
  "image_analysis_model": "qwen3-vl:4b",
  "enable_analysis": true,
  "analysis_url": "",
  "image_output_format": "png",
  "optimize_queue": false,
  "upscale_url": "http://127.0.0.1:8089/api/v1",
  "upscale_model": "realesrgan-x4plus",
  "enable_upscale": false,
  "upscale_timeout": 1800,
  "enabled_models": [],
  "active_folder_id": 0,
  "enable_signing": false,
  "max_parallel_jobs": 4,
  "model_parallelism": {
    "qwen3-vl:4b": 3
  },
  "generation_timeout": 300,
  "image_api_url": "",
  "enable_image_api": false,
  "image_api_for_all": false,
  "image_api_kind": "auto",
  "image_dir": "",
  "showcase_seeded": false,
  "embed_settings_text": true
})";

TEST_F(ConfigTest, FirstStartWritesExactlyTheDefaults) {
  auto c = LoadConfig();
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ(*c, Config{});
  EXPECT_EQ(Read(), kDefaultsFile);
  struct stat st{};
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Each case applies its changes to a fresh Config, so a field the case does not mention must come
// back with its default.
TEST_F(ConfigTest, FileValuesMergeOverDefaults) {
  struct Case {
    const char* file;
    std::function<void(Config&)> expect;  // changes from the defaults
  };
  // Maps merge entry by entry: adding x/z-image-turbo:latest with 1 leaves qwen3-vl:4b at 3. A
  // null empties the map, yet leaves selected_model at its default; enabled_models is empty either
  // way.
  const Case cases[] = {
      {R"({"max_parallel_jobs": 2})", [](Config& c) { c.MaxParallelJobs = 2; }},
      {R"({"model_parallelism": {"x/z-image-turbo:latest": 1}})",
       [](Config& c) { c.ModelParallelism["x/z-image-turbo:latest"] = 1; }},
      {R"({"model_parallelism": {"qwen3-vl:4b": 1}})",
       [](Config& c) { c.ModelParallelism["qwen3-vl:4b"] = 1; }},
      {R"({"model_parallelism": null, "enabled_models": null, "selected_model": null})",
       [](Config& c) { c.ModelParallelism.clear(); }},
      {R"({"ollama_url": "  http://gpu:11434 \n", "image_api_url": " http://img ",
           "upscale_url": " http://up/api/v1"})",
       [](Config& c) {
         c.OllamaURL = "http://gpu:11434";
         // Loading trims the Ollama and upscale URLs but keeps the blanks around this one.
         c.ImageAPIURL = " http://img ";
         c.UpscaleURL = "http://up/api/v1";
       }},
      {R"({"MAX_PARALLEL_JOBS": 7, "Enable_Signing": true, "unknown": {"x": 1}})",
       [](Config& c) {
         c.MaxParallelJobs = 7;
         c.EnableSigning = true;
       }},
      {R"({"api_key": "plain-old-key"})", [](Config& c) { c.APIKey = "plain-old-key"; }},
      {R"({"upscale_timeout": 600})", [](Config& c) { c.UpscaleTimeout = 600; }},
      {R"({"embed_settings_text": false})", [](Config& c) { c.EmbedSettingsText = false; }},
  };
  for (const auto& tc : cases) {
    Write(tc.file);
    auto c = LoadConfig();
    ASSERT_TRUE(c) << tc.file << ": " << c.error().Text();
    Config want;
    tc.expect(want);
    EXPECT_EQ(*c, want) << tc.file;
    // This also covers plain-old-key: loading leaves a key found in the file where it is.
    EXPECT_EQ(Read(), tc.file) << "loading must not rewrite the file";
  }
}

// The inputs mix broken JSON, valid JSON that is no object, and values of the wrong type, one of
// them inside a map; the same message prefix is expected throughout.
TEST_F(ConfigTest, BadFilesFailWithTheDecoderMessageAndStayUntouched) {
  for (const char* bad : {R"({"max_parallel_jobs": "4"})", "{not json", R"([1,2])",
                          R"({"enabled_models": "a"})", R"({"model_parallelism": {"m": "x"}})",
                          R"({"upscale_timeout": "30"})"}) {
    Write(bad);
    auto c = LoadConfig();
    ASSERT_FALSE(c) << bad;
    EXPECT_TRUE(c.error().Text().starts_with("failed to unmarshal config: ")) << c.error().Text();
    EXPECT_EQ(Read(), bad);
  }
}

TEST_F(ConfigTest, UnusableHomeFolderFailsClearly) {
  // A file where the data folder should be: the folder cannot be created.
  std::ofstream(home_.path() / ".brishka") << "in the way";
  auto c = LoadConfig();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Text().starts_with("failed to get config path: failed to create config directory"))
      << c.error().Text();
  EXPECT_FALSE(SaveConfig(Config{}));
}

TEST_F(ConfigTest, KeysGoToTheSecretStoreNeverIntoTheFile) {
  Config c;
  c.APIKey = "main-secret";
  c.ImageAPIKey = "image-secret";
  ASSERT_TRUE(SaveConfig(c));
  std::string file = Read();
  // Both test keys contain this word, so one search covers them.
  EXPECT_EQ(file.find("secret"), std::string::npos);
  // The other three key names end in api_key, so this search rules out all four.
  EXPECT_EQ(file.find("api_key"), std::string::npos);

  auto secrets = home_.path() / ".brishka" / "secrets.json";
  struct stat st{};
  ASSERT_EQ(stat(secrets.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(secrets.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto back = LoadConfig();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->APIKey, "main-secret");
  EXPECT_EQ(back->ImageAPIKey, "image-secret");
  EXPECT_EQ(back->AnalysisAPIKey, "");

  // Clearing a key removes it from the store.
  c.APIKey.clear();
  ASSERT_TRUE(SaveConfig(c));
  EXPECT_EQ(LoadConfig()->APIKey, "");
  // Searching the raw text proves the old value left the disk, not just the loaded record.
  EXPECT_EQ(core::ReadFile(secrets)->find("main-secret"), std::string::npos);
}

// The key takes two steps: the load accepts it from the file, and the save moves it to the store
// and empties it in the file. The last load can then find it only in the store.
TEST_F(ConfigTest, PlainKeyFromAnOlderFileMovesToTheStoreOnSave) {
  Write(R"({"api_key": "legacy"})");
  auto c = LoadConfig();
  ASSERT_TRUE(c);
  ASSERT_TRUE(SaveConfig(*c));
  EXPECT_EQ(Read().find("legacy"), std::string::npos);
  EXPECT_EQ(LoadConfig()->APIKey, "legacy");
}

TEST(SecretServiceStoreTest, NoSessionBusFailsAtOnceWithAWayForward) {
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved = old ? old : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  auto store = NewSecretServiceStore();
  auto start = std::chrono::steady_clock::now();
  auto r = store->Set("api_key", "x");
  // Restored before the first assertion, because a failing ASSERT leaves the test at once and
  // later tests would run with the changed environment.
  if (!saved.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(r.error().Text().starts_with("secret store unavailable")) << r.error().Text();
  EXPECT_NE(r.error().Text().find("BRISHKA_SECRET_STORE=file"), std::string::npos);
}

TEST(SecretServiceStoreTest, BusWithoutProviderDoesNotHang) {
  // A bus address nobody listens on: the call must end within the store's time limit.
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved = old ? old : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/brishka-test-bus", 1);
  auto store = NewSecretServiceStore();
  auto r = store->Get("api_key");
  if (saved.empty()) unsetenv("DBUS_SESSION_BUS_ADDRESS");
  else setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("secret store unavailable")) << r.error().Text();
}

TEST(ImageFolderTest, ConfiguredFolderOrDefault) {
  testing::TempHome home;
  EXPECT_EQ(DefaultImageDir(), (home.path() / ".brkimg").string());
  ImageFolder folder;
  EXPECT_EQ(folder.Path(), DefaultImageDir());
  folder.Set("/data/pictures");
  EXPECT_EQ(folder.Path(), "/data/pictures");
  // Made while folder still points to /data/pictures, so a shared path would show here.
  EXPECT_EQ(ImageFolder("/other").Path(), "/other") << "each folder object is its own";
  folder.Set("");
  EXPECT_EQ(folder.Path(), DefaultImageDir());
}

TEST(ImageFolderTest, OneMoveAtATimeHoldsTheWritersUntilItEnds) {
  ImageFolder folder;
  auto move = folder.TryStartMove();
  ASSERT_TRUE(move);
  EXPECT_FALSE(folder.IsBusy()) << "admitted, not yet holding the writers";
  EXPECT_FALSE(folder.TryStartMove()) << "a second move waits for none and is refused";
  move->HoldWriters();
  EXPECT_TRUE(folder.IsBusy());
  auto handed = std::move(*move);  // the guard may change hands; only the last one ends it
  // The guard moved from holds a null folder, so destroying it must leave both flags set.
  move.reset();
  EXPECT_TRUE(folder.IsBusy());
  EXPECT_FALSE(folder.TryStartMove());
  { auto ended = std::move(handed); }
  EXPECT_FALSE(folder.IsBusy());
  EXPECT_TRUE(folder.TryStartMove()) << "the next move is admitted";
}

TEST(PageRecordTest, KeysGoOutMaskedAndTheMaskComingBackKeepsThem) {
  Config stored;
  stored.APIKey = "sk-main";
  stored.OptimizationAPIKey = "sk-opt";
  stored.ImageAPIKey = "sk-image";
  stored.ImageDir = "/data/images";
  stored.ShowcaseSeeded = true;

  Config shown = Masked(stored);
  EXPECT_EQ(shown.APIKey, kMask);
  EXPECT_EQ(shown.ImageAPIKey, kMask);
  EXPECT_EQ(shown.AnalysisAPIKey, "") << "an unset key stays empty";

  // Starts from the masked record, as a page would send it back, then changes some fields: APIKey
  // still holds kMask and must become sk-main again, while a new or emptied key replaces the
  // stored one.
  Config received = shown;
  received.OptimizationAPIKey = "sk-new";
  received.ImageAPIKey = "";
  received.OllamaURL = " \thttp://gpu:11434/ ";
  received.ImageAPIURL = "  ";
  received.ImageDir = "/elsewhere";
  received.ShowcaseSeeded = false;
  Config next = FromPage(received, stored);
  EXPECT_EQ(next.APIKey, "sk-main");
  EXPECT_EQ(next.OptimizationAPIKey, "sk-new");
  EXPECT_EQ(next.ImageAPIKey, "") << "an emptied field clears its key";
  EXPECT_EQ(next.OllamaURL, "http://gpu:11434/");
  EXPECT_EQ(next.ImageAPIURL, "");
  EXPECT_EQ(next.ImageDir, "/data/images");
  EXPECT_TRUE(next.ShowcaseSeeded);
}

TEST(TimeoutSettingsTest, NonPositiveMeansTheDefault) {
  // Naming std::pair once gives the list its element type; the other braces convert to it. The
  // value 1 pins the boundary: 0 becomes 300, 1 stays 1.
  for (auto [configured, effective] : {std::pair{0, 300}, {-5, 300}, {1, 1}, {600, 600}}) {
    Config c;
    c.GenerationTimeout = configured;
    EXPECT_EQ(EffectiveGenerationTimeout(c), effective);
  }
  for (auto [configured, effective] : {std::pair{0, 1800}, {-1, 1800}, {1, 1}, {7200, 7200}}) {
    Config c;
    c.UpscaleTimeout = configured;
    EXPECT_EQ(EffectiveUpscaleTimeout(c), effective);
  }
}

}  // namespace
}  // namespace brishka::config
