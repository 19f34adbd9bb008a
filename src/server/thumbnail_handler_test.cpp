// Thumbnails answered from memory: the same answer as from disk, and never once the
// files behind it have changed.
#include <gtest/gtest.h>

#include <functional>

#include "config/image_folder.h"
#include "imaging/codec.h"
#include "imaging/synthetic_image.h"
#include "imaging/test_support.h"
#include "server/recent_thumbnails.h"
#include "server/thumbnail_handler.h"
#include "support/temp_home.h"

namespace brishka::server {
namespace {

namespace fs = std::filesystem;
using imaging::testing::WriteAll;

// The 64x64 box lies within the accepted range of 17 to 1024, so it is used as given.
shell::HttpRequest Thumbnail(std::string name, std::map<std::string, std::string> headers = {}) {
  return {"GET", "/thumbnail/" + std::move(name), {{"w", "64"}, {"h", "64"}}, std::move(headers)};
}

class RecentThumbnailsTest : public ::testing::Test {
 protected:
  RecentThumbnailsTest() {
    WriteAll(dir_ / "a/b.png", Png(40, 20));
    // The same picture outside the image folder, so that a link to it leads to a readable image
    // and only its place can be the ground for a refusal.
    WriteAll(home_.path() / "outside/b.png", Png(40, 20));
  }

  static std::string Png(int w, int h) { return *imaging::EncodePNG(imaging::testing::SyntheticPhoto(w, h)); }

  shell::HttpResponse Full(const shell::HttpRequest& req) {
    shell::HttpResponse res;
    route_(req, res);
    return res;
  }
  // nullopt stands for a declined request, whose response must not be used.
  std::optional<shell::HttpResponse> Quick(const shell::HttpRequest& req) {
    shell::HttpResponse res;
    if (!thumbs_.ServeCached(req, res)) return std::nullopt;
    return res;
  }

  // Members are built in this order and each needs those above it: the path, then the folder, then
  // the handler and its route.
  brishka::testing::TempHome home_;
  fs::path dir_ = home_.path() / "images";
  std::shared_ptr<config::ImageFolder> folder_ = std::make_shared<config::ImageFolder>(dir_.string());
  ThumbnailHandler thumbs_{folder_};
  shell::RouteHandler route_ = thumbs_.NewMiddleware();
};

TEST_F(RecentThumbnailsTest, AThumbnailServedOnceIsAnsweredFromMemoryAsFromDisk) {
  EXPECT_FALSE(Quick(Thumbnail("a/b.png"))) << "nothing served yet";
  auto made = Full(Thumbnail("a/b.png"));  // renders and caches
  auto from_disk = Full(Thumbnail("a/b.png"));
  auto from_memory = Quick(Thumbnail("a/b.png"));
  ASSERT_TRUE(from_memory);
  EXPECT_EQ(from_memory->status, 200);
  EXPECT_EQ(from_memory->body, made.body);
  EXPECT_EQ(from_memory->content_type, from_disk.content_type);
  EXPECT_EQ(from_memory->headers, from_disk.headers);

  const std::pair<std::string, std::string>* etag = nullptr;
  for (const auto& header : from_disk.headers)
    if (header.first == "ETag") etag = &header;
  ASSERT_TRUE(etag);
  // The ETag of the full answer must hold for the one from memory too; sent back, it yields a 304
  // without a body.
  auto conditional = Quick(Thumbnail("a/b.png", {{"if-none-match", etag->second}}));
  ASSERT_TRUE(conditional);
  EXPECT_EQ(conditional->status, 304);
  EXPECT_TRUE(conditional->body.empty());

  EXPECT_FALSE(Quick(shell::HttpRequest{"GET", "/images/a/b.png", {}, {}})) << "images are never answered here";
}

TEST_F(RecentThumbnailsTest, MemoryNeverOutlivesTheFilesItCameFrom) {
  // The name carries the box asked for, not the size of the result: a 40x20 image is not enlarged,
  // yet its file is b_64x64.png.
  const fs::path cache = dir_ / "cache/a/b_64x64.png";
  struct Case {
    const char* what;
    std::function<void()> change;
    bool served_again;  // the full route still answers a thumbnail (not a refusal)
  };
  const Case cases[] = {
      {"the cache file rewritten", [&] { WriteAll(cache, Png(8, 8)); }, true},
      {"the cache file removed", [&] { fs::remove(cache); }, true},
      {"the image rewritten", [&] { WriteAll(dir_ / "a/b.png", Png(30, 30)); }, true},
      {"the image's folder swapped for a link outside",
       [&] {
         // The name must be free before the link can take it.
         fs::remove_all(dir_ / "a");
         fs::create_directory_symlink(home_.path() / "outside", dir_ / "a");
       },
       false},
      {"the image folder moved",
       [&] {
         // The cache folder moves along with the image. thumbs_ shares folder_, so Set reaches it
         // without a new handler.
         fs::rename(dir_, home_.path() / "moved");
         folder_->Set((home_.path() / "moved").string());
       },
       true},
  };
  for (const auto& tc : cases) {
    folder_->Set(dir_.string());
    // Undoes the case before. remove_all deletes a link itself and not what it points to, so
    // outside/b.png survives the swapped folder.
    fs::remove_all(dir_);
    fs::remove_all(home_.path() / "moved");
    WriteAll(dir_ / "a/b.png", Png(40, 20));
    Full(Thumbnail("a/b.png"));
    // Without an entry in memory before the change, the refusal after it would prove nothing.
    ASSERT_TRUE(Quick(Thumbnail("a/b.png"))) << tc.what;

    tc.change();
    EXPECT_FALSE(Quick(Thumbnail("a/b.png"))) << tc.what;
    auto full = Full(Thumbnail("a/b.png"));
    if (tc.served_again) {
      EXPECT_EQ(full.status, 200) << tc.what;
      // A placeholder answers 200 as well, but with no-cache; this header tells a real thumbnail
      // from it.
      EXPECT_EQ(full.headers.front(), std::make_pair(std::string("Cache-Control"), std::string(kImmutable)))
          << tc.what;
      // The full answer has put the new thumbnail in memory, so the quick path works again.
      auto again = Quick(Thumbnail("a/b.png"));
      ASSERT_TRUE(again) << tc.what;
      EXPECT_EQ(again->body, full.body) << tc.what;
    } else {
      EXPECT_EQ(full.status, 400) << tc.what;
      EXPECT_FALSE(Quick(Thumbnail("a/b.png"))) << tc.what;
    }
  }
}

TEST(RecentThumbnailsBudgetTest, TheLeastRecentlyUsedGoFirstAndNoneTooLargeIsKept) {
  brishka::testing::TempHome home;
  const fs::path image = home.path() / "image.png";
  WriteAll(image, "source");
  // Writes `size` bytes to a real cache file before remembering them, as an entry is checked
  // against the status of its files.
  auto remember = [&](RecentThumbnails& recent, const std::string& name, std::size_t size) {
    const fs::path cache = home.path() / (name + ".png");
    WriteAll(cache, std::string(size, 'x'));
    recent.Remember({"dir", name, 64, 64}, image, cache, *ReadRegularFile(cache));
  };
  // Asking counts as a use: has(t0) below makes t1 the oldest entry.
  auto has = [](RecentThumbnails& recent, const std::string& name) {
    return recent.Find({"dir", name, 64, 64}).has_value();
  };

  RecentThumbnails recent(80 * 1024);  // an entry may take up to 10 KiB
  // Seven bodies make 63 KiB; t7 brings them to 72 and t8 would bring them to 81, past the 80 KiB
  // budget, so one has to go.
  for (int i = 0; i < 7; ++i) remember(recent, "t" + std::to_string(i), 9 * 1024);
  EXPECT_TRUE(has(recent, "t0"));
  remember(recent, "t7", 9 * 1024);  // still fits
  remember(recent, "t8", 9 * 1024);  // does not: t1, the least recently used, goes
  EXPECT_TRUE(has(recent, "t0"));
  EXPECT_FALSE(has(recent, "t1"));
  EXPECT_TRUE(has(recent, "t8"));

  // 11 KiB exceeds the limit for one entry.
  remember(recent, "large", 11 * 1024);
  EXPECT_FALSE(has(recent, "large"));
  EXPECT_FALSE(has(recent, "never remembered"));
}

}  // namespace
}  // namespace brishka::server
