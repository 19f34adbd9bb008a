/*
 * Drives a complete App in a temporary home, mostly through the command registry as the page
 * would, and checks what comes back, what is written to disk and which events and quits the
 * recording runtime saw. The tests cover saving settings while the keyring is slow, starting on a
 * bad configuration file, masking of API keys, and the close protocol with its delayed quit.
 * Commands are bound before each test, but the test calls Start itself, so it can first prepare
 * files or a secret store.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "config/config.h"
#include "config/image_folder.h"
#include "config/secret_store.h"
#include "core/files.h"
#include "core/json.h"
#include "shell/registry.h"
#include "support/recording_runtime.h"
#include "support/temp_home.h"

namespace brishka::app {
namespace {

using namespace std::chrono_literals;

class AppTest : public ::testing::Test {
 protected:
  void Start() { app_.startup(runtime_, ctx_); }
  // Status 200 only shows that the call was decoded and run. A command's own failure also arrives
  // with 200 and an "error" entry, so tests check "result" in the returned body.
  nlohmann::json Call(const std::string& name, nlohmann::json args = nlohmann::json::array()) {
    auto out = registry_.Call(name, args);
    EXPECT_EQ(out.status, 200) << name << ": " << out.body.dump();
    return out.body;
  }
  void SetUp() override { app_.Bind(registry_); }
  // Cancelling ends what still waits on the context, such as a delayed quit, before the members
  // are destroyed.
  void TearDown() override { ctx_.Cancel(); }

  // Declared before app_, so the temporary home exists when App is built and outlasts it.
  testing::TempHome home_;
  testing::RecordingRuntime runtime_;
  core::Context ctx_ = core::Context::WithCancel(core::Context::Background());
  App app_{"0.16.5"};
  shell::Registry registry_;
};

// The file store behind a keyring that, once slowed, takes 3 s to answer each write
// (or until the test lets it go).
class SlowKeyring : public config::SecretStore {
 public:
  // Reads are not held up even while writes are slow; the test is about a save stuck in a write.
  Result<std::optional<std::string>> Get(const std::string& name) override {
    return inner_->Get(name);
  }
  Result<> Set(const std::string& name, const std::string& value) override {
    // Stalls before the write, so nothing has reached the inner store while the save is held.
    Stall();
    return inner_->Set(name, value);
  }
  Result<> Remove(const std::string& name) override {
    Stall();
    return inner_->Remove(name);
  }

  void SlowDown() {
    std::lock_guard lock(mu_);
    slow_ = true;
    // Forgets the stall of the previous round; otherwise AwaitStall would return before the new
    // save reached the keyring.
    stalled_ = false;
  }
  // Blocks until a write is being held.
  void AwaitStall() {
    std::unique_lock lock(mu_);
    // The flag is checked before waiting, so a write that stalled earlier than this call is not
    // missed.
    cv_.wait(lock, [&] { return stalled_; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    // Later writes pass straight through, so a save that writes several keys is held only once.
    slow_ = false;
    cv_.notify_all();
  }

 private:
  // Announces the stall, then waits. The wait gives up mu_, which lets AwaitStall and Release take
  // it. One condition variable serves both directions, hence notify_all.
  void Stall() {
    std::unique_lock lock(mu_);
    if (!slow_) return;
    stalled_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, 3s, [&] { return !slow_; });
  }

  std::unique_ptr<config::SecretStore> inner_ = config::NewFileSecretStore();
  std::mutex mu_;
  std::condition_variable cv_;
  bool slow_ = false;
  bool stalled_ = false;
};

TEST_F(AppTest, ASlowKeyringDelaysNeitherTheCloseCheckNorOtherCommands) {
  const std::pair<const char*, nlohmann::json> saves[] = {
      {"SaveConfig", nlohmann::json::array({{{"selected_model", "m"}}})},
      {"SetActiveFolder", nlohmann::json::array({1})},
  };
  auto keyring = std::make_shared<SlowKeyring>();
  // Has to come before Start, which loads the settings.
  app_.SetSecretStoreForTesting(keyring);
  Start();
  for (const auto& [command, args] : saves) {
    SCOPED_TRACE(command);
    keyring->SlowDown();
    // The async policy forces a separate thread. A deferred call would not run before get(), and
    // AwaitStall would block forever.
    auto saving = std::async(std::launch::async, [&] { return registry_.Call(command, args); });
    keyring->AwaitStall();

    // Each of these answers while the keyring is still holding the save: had one of them
    // waited for the save's lock, the keyring would have given up first and the check
    // below would find the save finished.
    for (const char* quick : {"beforeClose", "GetConfig", "GetActiveFolderID", "ListFolders"}) {
      // beforeClose is a hook of App and not a registered command, so it is called directly.
      if (std::string(quick) == "beforeClose") EXPECT_FALSE(app_.beforeClose());
      else Call(quick);
    }
    // A zero wait only polls: timeout means the save has not returned yet.
    EXPECT_EQ(saving.wait_for(0s), std::future_status::timeout) << "the save is still held";
    keyring->Release();
    EXPECT_EQ(saving.get().status, 200);
  }
  // Both saves must have reached the disk, and the second must not have undone the first.
  auto file = core::Parse(*core::ReadFile(home_.path() / ".brishka" / "config.json"));
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["selected_model"], "m");
  EXPECT_EQ((*file)["active_folder_id"], 1);
}

TEST_F(AppTest, VersionAndGreeting) {
  Start();
  EXPECT_EQ(Call("GetVersion")["result"], "0.16.5");
  EXPECT_EQ(App("").GetVersion(), "dev");
  EXPECT_EQ(Call("Greet", {"Ada"})["result"], "Hello Ada, It's show time!");
  // The whole object is compared, so an extra field fails the test as well as a wrong value.
  EXPECT_EQ(Call("GetDummyOllamaStatus")["result"],
            (nlohmann::json{{"connected", false}, {"is_reachable", false}, {"model_found", false},
                            {"selected_model", ""}, {"version", ""},
                            {"image_generation", "unknown"}}));
}

TEST_F(AppTest, CorruptConfigurationStartsOnDefaults) {
  std::filesystem::create_directories(home_.path() / ".brishka");
  // Well-formed JSON with text where a number belongs: it parses but does not decode, and start-up
  // has to carry on regardless.
  std::ofstream(home_.path() / ".brishka" / "config.json") << R"({"max_parallel_jobs": "4"})";
  Start();
  auto cfg = Call("GetConfig")["result"];
  EXPECT_EQ(cfg["max_parallel_jobs"], 4);
  EXPECT_EQ(cfg["selected_model"], "x/z-image-turbo:latest");
  // The first-start showcase seeding saves the record in memory over the unreadable file.
  auto saved = core::Parse(*core::ReadFile(home_.path() / ".brishka" / "config.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["max_parallel_jobs"], 4);
  EXPECT_EQ((*saved)["showcase_seeded"], true);
}

TEST_F(AppTest, KeysAreMaskedAndTheMaskKeepsTheStoredKey) {
  Start();
  auto cfg = Call("GetConfig")["result"];
  // A key that was never stored is absent from the answer, neither masked nor empty.
  EXPECT_FALSE(cfg.contains("api_key"));
  cfg["api_key"] = "sk-main";
  cfg["image_api_key"] = "sk-image";
  // Surrounding blanks are expected to go while the trailing slash stays.
  cfg["ollama_url"] = "  http://gpu:11434/  ";
  cfg["image_dir"] = "/somewhere/else";
  EXPECT_EQ(Call("SaveConfig", {cfg})["result"], nullptr);

  auto masked = Call("GetConfig")["result"];
  EXPECT_EQ(masked["api_key"], "********");
  EXPECT_EQ(masked["image_api_key"], "********");
  EXPECT_EQ(masked["ollama_url"], "http://gpu:11434/");
  EXPECT_EQ(masked["image_dir"], "") << "the page cannot move the image folder";
  EXPECT_EQ(app_.imageFolder()->Path(), config::DefaultImageDir());

  // The mask comes back: keys stay. An empty field clears its key.
  masked["image_api_key"] = "";
  // api_key still holds the mask here, which must be taken as "unchanged" and not stored as the
  // key itself.
  Call("SaveConfig", {masked});
  auto again = Call("GetConfig")["result"];
  EXPECT_EQ(again["api_key"], "********");
  EXPECT_FALSE(again.contains("image_api_key"));

  // Loading directly shows the real values behind the mask; the last check shows that the key is
  // not in the configuration file in plain text.
  auto loaded = config::LoadConfig();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->APIKey, "sk-main");
  EXPECT_EQ(loaded->ImageAPIKey, "");
  std::string file = *core::ReadFile(home_.path() / ".brishka" / "config.json");
  EXPECT_EQ(file.find("sk-main"), std::string::npos);
}

TEST_F(AppTest, SaveConfigDecodesLenientlyAndRefusesWrongTypes) {
  Start();
  // A record with only a few keys: the others take their zero values, as sent.
  EXPECT_EQ(Call("SaveConfig", {{{"OLLAMA_URL", "http://x"}}})["result"], nullptr);
  // The upper-case key was matched to ollama_url, and the job limit became 0, not its default of
  // 4.
  auto cfg = Call("GetConfig")["result"];
  EXPECT_EQ(cfg["ollama_url"], "http://x");
  EXPECT_EQ(cfg["max_parallel_jobs"], 0);

  // Arguments that do not decode answer 400, so the command itself never runs.
  auto bad = registry_.Call("SaveConfig", {{{"max_parallel_jobs", "many"}}});
  EXPECT_EQ(bad.status, 400);
}

TEST_F(AppTest, CloseWithNothingOutstandingClosesAtOnce) {
  Start();
  EXPECT_FALSE(app_.beforeClose());
  // The first check asked the real, empty queue; this one asks a double, set after Start because
  // startup installs the queue's counter.
  app_.SetOutstandingJobCounter([] { return 0; });
  EXPECT_FALSE(app_.beforeClose());
  for (const auto& event : runtime_.Events()) EXPECT_NE(event.first, "app:before-close");
}

TEST_F(AppTest, CloseWithOutstandingJobsIsHeldBackUntilTheyEnd) {
  Start();
  std::atomic<int> outstanding = 2;
  app_.SetOutstandingJobCounter([&] { return outstanding.load(); });

  EXPECT_TRUE(app_.beforeClose());
  auto held = runtime_.Events("app:before-close");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0]["count"], 2);
  std::string id = held[0]["id"];
  EXPECT_FALSE(id.empty());
  // The id has to be decimal digits held in a string.
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);

  Call("CloseResponse", {id, true});
  auto echoed = runtime_.Events("app:close-response");
  ASSERT_EQ(echoed.size(), 1u);
  EXPECT_EQ(echoed[0], (nlohmann::json{{"id", id}, {"keep", true}}));
  EXPECT_EQ(runtime_.Quits(), 0) << "the quit waits a second";
  // Polls for up to 3 s (300 times 10 ms) and stops as soon as the quit is seen.
  for (int i = 0; i < 300 && runtime_.Quits() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(runtime_.Quits(), 1);

  // The shell's quit consults beforeClose again.
  EXPECT_TRUE(app_.beforeClose());
  outstanding = 0;
  EXPECT_FALSE(app_.beforeClose());
}

TEST_F(AppTest, DelayedQuitDoesNotOutliveTheApplication) {
  Start();
  Call("CloseResponse", {"1", false});
  ctx_.Cancel();  // the application ends within the second
  // Outlasts the one-second delay by 200 ms, so a quit that survived the cancellation would be
  // counted.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(runtime_.Quits(), 0);
}

}  // namespace
}  // namespace brishka::app
