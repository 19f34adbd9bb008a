// Hostile image names through the real bridge: every spelling of "the folder above",
// links and special files inside the image folder. The image and thumbnail routes must
// answer each at once, from inside the image folder only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/image_folder.h"
#include "imaging/codec.h"
#include "imaging/synthetic_image.h"
#include "imaging/test_support.h"
#include "server/file_loader.h"
#include "server/thumbnail_handler.h"
#include "shell/bridge.h"
#include "shell/event_bus.h"
#include "shell/registry.h"
#include "support/raw_client.h"
#include "support/temp_home.h"

namespace brishka::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using imaging::testing::WriteAll;

// Serves an image folder, with bait placed around it, through a real bridge on a local port. The
// member order matters: thumbs_ falls back on loader_, route_ is made from thumbs_, and bridge_
// takes registry_ and events_, so each is declared after what it uses.
class BridgePathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "a");
    WriteAll(dir_ / "a/b.png", *imaging::EncodePNG(imaging::testing::SyntheticPhoto(40, 20)));
    // This text is the marker the test looks for in every answer, so a leak shows whatever the
    // status is.
    WriteAll(home_.path() / "secret.png", "SECRET-OUTSIDE");
    // Both links lie inside the image folder but lead out of it, so a check of the name's text
    // alone would let them through.
    fs::create_directory_symlink(home_.path(), dir_ / "link");
    fs::create_symlink(home_.path() / "secret.png", dir_ / "out.png");
    // A plain open of a FIFO for reading blocks until a writer comes, and here none does, so a
    // route that opens it that way hangs.
    ASSERT_EQ(::mkfifo((dir_ / "pipe.png").c_str(), 0600), 0);
    // A FIFO where a thumbnail's cache file belongs.
    fs::create_directories(dir_ / "cache/a");
    ASSERT_EQ(::mkfifo((dir_ / "cache/a/b_200x200.png").c_str(), 0600), 0);

    bridge_.AddRoute({"/thumbnail/", route_, thumbs_.NewQuickHandler()});  // as the program mounts it
    bridge_.AddRoute("/images/", route_);
    auto port = bridge_.Bind();
    ASSERT_TRUE(port);
    port_ = *port;
    bridge_.Start();
  }
  void TearDown() override { bridge_.Stop(); }

  // The answer to GET `target`, read to the connection's end.
  std::string Get(const std::string& target) {
    brishka::testing::RawClient client(port_);
    // "Connection: close" makes the end of the connection mark the end of the answer. The token
    // has to match the one bridge_ is built with.
    client.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                "\r\nAuthorization: Bearer t0k3n\r\nConnection: close\r\n\r\n");
    // The time limit turns a hang into a failure that names the target. It is an EXPECT because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(client.ClosedWithin(20s)) << "no answer to " << target.substr(0, 80);
    return client.received();
  }

  brishka::testing::TempHome home_;
  fs::path dir_ = home_.path() / "images";
  std::shared_ptr<config::ImageFolder> folder_ = std::make_shared<config::ImageFolder>(dir_.string());
  FileLoader loader_{folder_};
  ThumbnailHandler thumbs_{folder_, [this](const shell::HttpRequest& q, shell::HttpResponse& r) {
                             loader_.ServeHTTP(q, r);
                           }};
  shell::RouteHandler route_ = thumbs_.NewMiddleware();
  shell::Registry registry_;
  shell::EventBus events_;
  shell::Bridge bridge_{{.token = "t0k3n"}, registry_, events_};
  int port_ = 0;
};

TEST_F(BridgePathsTest, NoSpellingOfANameLeavesTheImageFolderOrHangs) {
  std::string deep;
  while (deep.size() < 10000) deep += "a/";
  // Some entries work only against a particular decoding mistake: "%252e" becomes "%2e" after one
  // decoding and "." after a second, and "%c0%ae" and "%c0%af" are overlong UTF-8 forms of "." and
  // "/".
  const std::string names[] = {
      "../secret.png",
      "..%2fsecret.png",
      "..%2Fsecret.png",
      "%2e%2e/secret.png",
      "%2e%2e%2fsecret.png",
      "%252e%252e%252fsecret.png",
      "a/../../secret.png",
      "..\\secret.png",
      "..%5csecret.png",
      "a%5c..%5c..%5csecret.png",
      "/" + (home_.path() / "secret.png").string(),
      "%2f" + (home_.path() / "secret.png").string(),
      "C:\\x",
      "C:%5c..%5csecret.png",
      "\\\\h\\s",
      "%5c%5ch%5cs",
      "a/b.png%00../../secret.png",
      "%00",
      "%c0%ae%c0%ae/secret.png",
      "%c0%ae%c0%ae%c0%afsecret.png",
      "%e0%80%ae%e0%80%ae/secret.png",
      "....//secret.png",
      "....//....//secret.png",
      ".../secret.png",
      "%ff%fe%fd.png",
      "a/%80.png",
      std::string(10000, 'x') + ".png",
      deep + "b.png",
      "link/secret.png",
      "link%2fsecret.png",
      "out.png",
      "pipe.png",
  };
  for (const auto& name : names) {
    const std::string shown = name.substr(0, 60);
    // Each name is tried on both routes, once as the path and once as the "img" parameter.
    for (const std::string& target : {"/images/" + name, "/images/?img=" + name, "/thumbnail/" + name,
                                      "/thumbnail/?img=" + name + "&w=64&h=64"}) {
      std::string answer = Get(target);
      // An empty answer has to stop the test here, since substr(9, 3) below would throw on it.
      ASSERT_FALSE(answer.empty()) << target.substr(0, 80);
      EXPECT_EQ(answer.find("SECRET"), std::string::npos) << target.substr(0, 80);
      // "HTTP/1.1 " is nine characters long, so the status code starts at index 9.
      std::string status = answer.substr(9, 3);
      if (target.starts_with("/images/")) {
        EXPECT_TRUE(status == "400" || status == "404") << target.substr(0, 80) << ": " << answer.substr(0, 200);
      } else {
        // A thumbnail of a name that leads nowhere is a placeholder that is never cached.
        bool placeholder = status == "200" && answer.find("Cache-Control: no-cache\r\n") != std::string::npos;
        EXPECT_TRUE(status == "400" || status == "404" || placeholder)
            << target.substr(0, 80) << ": " << answer.substr(0, 200);
      }
    }
  }
  // The cache lies in "images/cache". A thumbnail written for a name that got out could leave a
  // "cache" folder beside "images", or a "link" folder inside the cache.
  EXPECT_FALSE(fs::exists(home_.path() / "cache"));
  EXPECT_FALSE(fs::exists(dir_ / "cache" / "link"));

  // Served on: the real image, and its thumbnail past the FIFO where its cache file was.
  std::string image = Get("/images/a/b.png");
  EXPECT_EQ(image.substr(0, 12), "HTTP/1.1 200");
  std::string thumb = Get("/thumbnail/a/b.png");
  EXPECT_EQ(thumb.substr(0, 12), "HTTP/1.1 200");
  // Status 200 alone would not tell a real thumbnail from the placeholder, which is sent with
  // "no-cache".
  EXPECT_NE(thumb.find("immutable"), std::string::npos) << thumb.substr(0, 300);
}

}  // namespace
}  // namespace brishka::server
