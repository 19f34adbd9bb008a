/*
 * Drives the thumbnail and image routes against real files in a temporary home, mostly by calling
 * the route function directly with a hand-built request. The fixture puts an image folder inside
 * that home, with a marked file outside the folder and a link leading out of it, so that an escape
 * would show in an answer. Tests then compare statuses, headers and decoded pictures with what
 * lies on disk, including the cache files a request leaves behind. The last test sends the same
 * route through a bridge and an HTTP client, where URL decoding and ranges come into play.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <thread>

#include "config/image_folder.h"
#include "imaging/codec.h"
#include "imaging/synthetic_image.h"
#include "imaging/test_support.h"
#include "server/file_loader.h"
#include "server/file_response.h"
#include "server/thumbnail_handler.h"
#include "shell/bridge.h"
#include "shell/event_bus.h"
#include "shell/registry.h"
#include "support/temp_home.h"

namespace brishka::server {
namespace {

namespace fs = std::filesystem;
using imaging::testing::Bytes;
using imaging::testing::ReadAll;
using imaging::testing::WriteAll;

// Path and parameters reach the route exactly as given here: nothing is percent-decoded on the
// way, unlike in the bridge test.
shell::HttpRequest Get(std::string path, std::multimap<std::string, std::string> params = {},
                       std::map<std::string, std::string> headers = {}) {
  return {"GET", std::move(path), std::move(params), std::move(headers)};
}

// Compares names with exact case and takes the first match; an absent header reads as an empty
// string.
std::string HeaderOf(const shell::HttpResponse& res, const std::string& name) {
  for (const auto& [k, v] : res.headers)
    if (k == name) return v;
  return {};
}

// Members are built in the order declared and the later ones depend on the earlier: the loader and
// the thumbnail handler share folder_, and route_ calls into thumbs_. Moving route_ above thumbs_
// would call NewMiddleware on an object not yet built.
class ServerTest : public ::testing::Test {
 protected:
  ServerTest() {
    fs::create_directories(dir_ / "300x150");
    WriteAll(dir_ / "300x150/a.webp", *imaging::EncodeWebPLossless(imaging::testing::SyntheticPhoto(300, 150)));
    WriteAll(dir_ / "300x150/b.png", *imaging::EncodePNG(imaging::testing::SyntheticPhoto(300, 150)));
    // Lies beside the image folder, not in it; finding "SECRET" in an answer means that a name got
    // out.
    WriteAll(home_.path() / "secret.png", "SECRET-OUTSIDE");
    // The link sits inside the image folder but leads to its parent, so "link/secret.png" has no
    // ".." and still points outside.
    fs::create_directory_symlink(home_.path(), dir_ / "link");
  }

  shell::HttpResponse Serve(const shell::HttpRequest& req) {
    shell::HttpResponse res;
    route_(req, res);
    return res;
  }

  brishka::testing::TempHome home_;
  fs::path dir_ = home_.path() / "images";
  std::shared_ptr<config::ImageFolder> folder_ = std::make_shared<config::ImageFolder>(dir_.string());
  FileLoader loader_{folder_};
  // Image requests go from the thumbnail handler to the loader through this function, so one route
  // covers both prefixes.
  ThumbnailHandler thumbs_{folder_, [this](const shell::HttpRequest& q, shell::HttpResponse& r) { loader_.ServeHTTP(q, r); }};
  shell::RouteHandler route_ = thumbs_.NewMiddleware();
};

// Values that are no plain number, or do not fit an int, read as 0 and so get the default of 200,
// as do numbers below 17. The pairs 16/17 and 1024/1025 pin both edges of the range.
TEST(ThumbnailNamesTest, DimensionsAreClamped) {
  struct Case {
    const char* value;
    int want;
  } cases[] = {{"0", 200},  {"abc", 200}, {nullptr, 200}, {"16", 200},   {"17", 17},  {"128", 128},
               {"1024", 1024}, {"1025", 1024}, {"5000", 1024}, {"-5", 200}, {"+64", 64}, {"12px", 200},
               {"99999999999999", 200}};
  for (const auto& c : cases) {
    shell::HttpRequest req = Get("/thumbnail/x.png");
    // A null value leaves both parameters out, which is not the same request as sending them
    // empty.
    if (c.value) req.params.emplace("w", c.value), req.params.emplace("h", c.value);
    EXPECT_EQ(parseDimensions(req), std::make_pair(c.want, c.want)) << (c.value ? c.value : "(none)");
  }
}

// Only the last extension is split off, so "a.b.png" keeps "a.b", and the WebP test ignores case.
// The size in the name is the box asked for.
TEST(ThumbnailNamesTest, CachePathsKeepFolderAndTurnWebpIntoPng) {
  fs::path cache = "/img/cache";
  EXPECT_EQ(getCachePath(cache, "1024x1024/a.webp", 200, 200), "/img/cache/1024x1024/a_200x200.png");
  EXPECT_EQ(getCachePath(cache, "1024x1024/a.WEBP", 128, 64), "/img/cache/1024x1024/a_128x64.png");
  EXPECT_EQ(getCachePath(cache, "x/photo.jpeg", 17, 17), "/img/cache/x/photo_17x17.jpeg");
  EXPECT_EQ(getCachePath(cache, "noext", 200, 200), "/img/cache/noext_200x200");
  EXPECT_EQ(getCachePath(cache, "a.b.png", 200, 200), "/img/cache/a.b_200x200.png");
}

TEST_F(ServerTest, WebpThumbnailIsCachedAsPngAndServedFromTheCache) {
  auto res = Serve(Get("/thumbnail/", {{"img", "300x150/a.webp"}}));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.content_type, "image/png");
  EXPECT_EQ(HeaderOf(res, "Cache-Control"), "public, max-age=31536000, immutable");
  fs::path cached = dir_ / "cache/300x150/a_200x200.png";
  ASSERT_TRUE(fs::exists(cached));
  EXPECT_EQ(ReadAll(cached), res.body);
  auto img = imaging::DecodeImage(Bytes(res.body));
  ASSERT_TRUE(img);
  // The 300x150 source scaled by 2/3 fits the default 200x200 box as 200x100.
  EXPECT_EQ(img->width, 200);
  EXPECT_EQ(img->height, 100);

  // Second request: the source is now garbage, yet the same thumbnail comes back from
  // the untouched cache file, so nothing was decoded.
  struct stat before {};
  ::stat(cached.c_str(), &before);
  WriteAll(dir_ / "300x150/a.webp", "garbage");
  // Names the image in the path instead of in "img"; both forms must lead to the same cache file.
  auto again = Serve(Get("/thumbnail/300x150/a.webp"));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, res.body);
  struct stat after {};
  ::stat(cached.c_str(), &after);
  // The same inode and modification time show that the cache file was neither replaced nor
  // rewritten.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// The cache name carries the clamped box, not the size of the picture: the 100x50 image stays
// 100x50 yet is stored as 200x200. In the last case 5000 clamps to 1024 and the width decides: 150
// * 17 / 300 is 8.5, expected as 8.
TEST_F(ServerTest, ThumbnailSizesFitTheBoxWithoutEnlarging) {
  WriteAll(dir_ / "s/small.png", *imaging::EncodePNG(imaging::testing::SyntheticPhoto(100, 50)));
  WriteAll(dir_ / "s/wide.jpg", *imaging::EncodeForExtension(imaging::testing::SyntheticPhoto(1000, 500), ".jpg"));
  struct Case {
    std::string img, w, h;
    int tw, th;
    fs::path cache;
  } cases[] = {
      {"s/small.png", "200", "200", 100, 50, "cache/s/small_200x200.png"},
      {"s/wide.jpg", "200", "200", 200, 100, "cache/s/wide_200x200.jpg"},
      {"s/wide.jpg", "0", "x", 200, 100, "cache/s/wide_200x200.jpg"},
      {"s/wide.jpg", "128", "128", 128, 64, "cache/s/wide_128x128.jpg"},
      {"300x150/b.png", "17", "5000", 17, 8, "cache/300x150/b_17x1024.png"},
  };
  for (const auto& c : cases) {
    auto res = Serve(Get("/thumbnail/", {{"img", c.img}, {"w", c.w}, {"h", c.h}}));
    ASSERT_EQ(res.status, 200) << c.img;
    auto img = imaging::DecodeImage(Bytes(res.body));
    ASSERT_TRUE(img) << c.img;
    EXPECT_EQ(img->width, c.tw) << c.img << " " << c.w;
    EXPECT_EQ(img->height, c.th) << c.img << " " << c.w;
    EXPECT_TRUE(fs::exists(dir_ / c.cache)) << c.cache;
  }
}

// One image does not exist and the other cannot be decoded; both answer 200 with a picture that
// fills the requested box exactly, here 64x32.
TEST_F(ServerTest, MissingOrBrokenImagesGetANoCachePlaceholder) {
  WriteAll(dir_ / "x/broken.png", "not a png");
  for (std::string name : {"x/missing.png", "x/broken.png"}) {
    auto res = Serve(Get("/thumbnail/", {{"img", name}, {"w", "64"}, {"h", "32"}}));
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.content_type, "image/png");
    EXPECT_EQ(HeaderOf(res, "Cache-Control"), "no-cache");
    auto img = imaging::DecodeImage(Bytes(res.body));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 64);
    EXPECT_EQ(img->height, 32);
  }
  // A placeholder must not be stored, or it would go on being served after the image appears.
  EXPECT_FALSE(fs::exists(dir_ / "cache/x/missing_64x32.png"));
}

TEST_F(ServerTest, CacheThatCannotBeWrittenStillDeliversTheThumbnail) {
  // An extension no encoder handles: the thumbnail goes straight into the answer.
  WriteAll(dir_ / "odd/pic.heic", *imaging::EncodePNG(imaging::testing::SyntheticPhoto(400, 400)));
  ::testing::internal::CaptureStdout();
  // The file holds PNG data under a .heic name, so reading it works while encoding for the cache
  // path's extension does not.
  auto res = Serve(Get("/thumbnail/", {{"img", "odd/pic.heic"}}));
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(HeaderOf(res, "Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(res.content_type, "image/png");
  EXPECT_EQ(imaging::DecodeImage(Bytes(res.body))->width, 200);
  // Only the start is compared, as the rest is the error's own text.
  EXPECT_TRUE(out.starts_with("[Thumbnail] Failed to save cache file " + (dir_ / "cache/odd/pic_200x200.heic").string() + ": "))
      << out;

  // A file where the cache folder belongs: no cache, a placeholder.
  fs::remove_all(dir_ / "cache");
  WriteAll(dir_ / "cache", "in the way");
  // b.png makes a good thumbnail elsewhere in these tests, so the placeholder here comes from the
  // blocked cache folder.
  auto blocked = Serve(Get("/thumbnail/", {{"img", "300x150/b.png"}}));
  EXPECT_EQ(HeaderOf(blocked, "Cache-Control"), "no-cache");
}

// Four requests race to create the same cache file. Each must get a complete picture with the same
// bytes, whichever of them writes the file.
TEST_F(ServerTest, ConcurrentFirstRequestsBothGetTheWholeThumbnail) {
  WriteAll(dir_ / "c/big.png", *imaging::EncodePNG(imaging::testing::SyntheticPhoto(1024, 1024)));
  std::vector<shell::HttpResponse> answers(4);
  {
    // The threads join when this vector is destroyed at the end of the block, so the answers are
    // complete before they are compared. Each thread writes its own element of a vector that no
    // longer grows.
    std::vector<std::jthread> threads;
    for (auto& a : answers)
      threads.emplace_back([&] { a = Serve(Get("/thumbnail/", {{"img", "c/big.png"}})); });
  }
  for (const auto& a : answers) {
    ASSERT_EQ(a.status, 200);
    auto img = imaging::DecodeImage(Bytes(a.body));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 200);
    EXPECT_EQ(a.body, answers[0].body);
  }
  EXPECT_EQ(ReadAll(dir_ / "cache/c/big_200x200.png"), answers[0].body);
  for (auto& e : fs::directory_iterator(dir_ / "cache/c"))
    EXPECT_EQ(e.path().filename(), "big_200x200.png");  // no temporary file left behind
}

// The name may come from the path or from "img", and "img" wins when both are given, as
// "ignored.png" shows.
TEST_F(ServerTest, FileLoaderServesBothUrlForms) {
  std::string png = ReadAll(dir_ / "300x150/b.png");
  for (auto req : {Get("/images/300x150/b.png"), Get("/images/", {{"img", "300x150/b.png"}}),
                   Get("/images/ignored.png", {{"img", "300x150/b.png"}})}) {
    auto res = Serve(req);
    ASSERT_EQ(res.status, 200) << req.path;
    EXPECT_EQ(res.body, png);
    EXPECT_EQ(res.content_type, "image/png");
    EXPECT_EQ(HeaderOf(res, "Cache-Control"), "public, max-age=31536000, immutable");
  }
  // With no name at all the answer is the general 404 text; a name that leads to no file gets
  // "Image not found" instead.
  EXPECT_EQ(Serve(Get("/images/", {{"img", ""}})).body, "404 page not found\n");
  EXPECT_EQ(Serve(Get("/images/")).status, 404);
  auto missing = Serve(Get("/images/300x150/none.png"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Image not found\n");
  EXPECT_EQ(Serve(Get("/images/300x150")).status, 404);  // a folder is no image
}

TEST_F(ServerTest, BothRoutesFollowTheFolderWhenItMoves) {
  const fs::path moved = home_.path() / "moved";
  fs::create_directories(moved / "300x150");
  WriteAll(moved / "300x150/c.png", *imaging::EncodePNG(imaging::testing::SyntheticPhoto(300, 150)));
  // Both handlers hold the same folder object, so this one call moves them together without
  // rebuilding the route.
  folder_->Set(moved.string());
  EXPECT_EQ(Serve(Get("/images/300x150/b.png")).status, 404) << "the old folder is no longer served";
  EXPECT_EQ(Serve(Get("/images/300x150/c.png")).body, ReadAll(moved / "300x150/c.png"));
  auto thumb = Serve(Get("/thumbnail/300x150/c.png", {{"w", "100"}, {"h", "100"}}));
  EXPECT_EQ(thumb.status, 200);
  EXPECT_TRUE(fs::exists(moved / "cache/300x150/c_100x100.png"));
  // The only thumbnail was asked for after the move, so a cache here would mean that the old
  // folder was still in use.
  EXPECT_FALSE(fs::exists(dir_ / "cache"));
}

// Tries each name as "img" and as part of the path. A refused name answers 400 and one that is
// merely not found answers 404; neither may carry the marked file's text.
TEST_F(ServerTest, NoNameReachesAFileOutsideTheImageFolder) {
  struct Case {
    std::string name;
    int loader_status;  // what the file loader answers; thumbnails answer 400 or a placeholder
  } cases[] = {
      {"../secret.png", 400},        {"300x150/../../secret.png", 400}, {"..\\secret.png", 400},
      {"link/secret.png", 400},      {std::string("300x150/b.png\0x", 15), 400},
      {"%2e%2e%2fsecret.png", 404},  {"/etc/passwd", 404},              {"%zz", 400},
      {"%2e%2e", 404},
  };
  // The explicit length of 15 in the table keeps the NUL and the "x" after it (13 + 2 characters);
  // without it the string would end at "b.png" and name a real image.
  for (const auto& c : cases) {
    for (bool query : {true, false}) {
      auto image = Serve(query ? Get("/images/", {{"img", c.name}}) : Get("/images/" + c.name));
      EXPECT_EQ(image.status, c.loader_status) << c.name;
      EXPECT_EQ(image.body.find("SECRET"), std::string::npos) << c.name;
      if (c.loader_status == 400) {
        EXPECT_EQ(image.body, "Invalid filename\n") << c.name;
      }

      auto thumb = Serve(query ? Get("/thumbnail/", {{"img", c.name}}) : Get("/thumbnail/" + c.name));
      // Thumbnails have two acceptable outcomes, a refusal or a placeholder, and "no-cache" tells
      // the placeholder from a real thumbnail.
      EXPECT_TRUE(thumb.status == 400 || HeaderOf(thumb, "Cache-Control") == "no-cache") << c.name;
      if (thumb.status == 400) {
        EXPECT_EQ(thumb.body, "Invalid filename\n");
      }
    }
  }
  // Nor may any of these requests create a cache folder beside the image folder.
  EXPECT_FALSE(fs::exists(home_.path() / "cache"));
}

TEST_F(ServerTest, OtherPathsGoToTheNextHandler) {
  bool called = false;
  // thumbs_ already has the loader to fall back on, so `called` also proves that the handler
  // passed in here is preferred for other paths.
  auto with_next = thumbs_.NewMiddleware([&](const shell::HttpRequest&, shell::HttpResponse& r) {
    called = true;
    r.body = "asset";
  });
  shell::HttpResponse res;
  with_next(Get("/index.html"), res);
  EXPECT_TRUE(called);
  // Built without a fallback and called with a null next, it has nowhere to send even an image
  // path.
  ThumbnailHandler bare(folder_);
  shell::HttpResponse none;
  bare.ServeHTTPWithNext(Get("/images/x.png"), none, nullptr);
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "404 page not found\n");
}

TEST_F(ServerTest, ConditionalRequestsAnswerNotModified) {
  auto first = Serve(Get("/images/300x150/b.png"));
  std::string etag = HeaderOf(first, "ETag"), modified = HeaderOf(first, "Last-Modified");
  ASSERT_FALSE(etag.empty());
  EXPECT_TRUE(modified.ends_with(" GMT")) << modified;
  // The header may list several tags; a match in second place is enough.
  auto by_etag = Serve(Get("/images/300x150/b.png", {}, {{"if-none-match", "\"other\", " + etag}}));
  EXPECT_EQ(by_etag.status, 304);
  EXPECT_TRUE(by_etag.body.empty());
  // Sends the file's own date back: not modified since then includes the very same second.
  auto by_date = Serve(Get("/images/300x150/b.png", {}, {{"if-modified-since", modified}}));
  EXPECT_EQ(by_date.status, 304);
  auto stale = Serve(Get("/images/300x150/b.png", {}, {{"if-none-match", "\"other\""}}));
  EXPECT_EQ(stale.status, 200);
  // The file was written by this test run, long after 2001, so it counts as modified and is sent
  // whole.
  auto old = Serve(Get("/images/300x150/b.png", {}, {{"if-modified-since", "Mon, 01 Jan 2001 00:00:00 GMT"}}));
  EXPECT_EQ(old.status, 200);
  EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
}

// Here the names are decoded on their way to the route, so escapes that the direct tests pass as
// literal text now turn into real dots, slashes and NULs.
TEST_F(ServerTest, ThroughTheBridgeWithRangesAndEncodedNames) {
  shell::Registry registry;
  shell::EventBus events;
  shell::BridgeOptions options;
  options.token = "t0k3n";
  shell::Bridge bridge(options, registry, events);
  // Both prefixes lead to the same function, which tells them apart by path.
  bridge.AddRoute("/thumbnail/", route_);
  bridge.AddRoute("/images/", route_);
  auto port = bridge.Bind();
  ASSERT_TRUE(port);
  bridge.Start();
  httplib::Client client("127.0.0.1", *port);
  httplib::Headers auth = {{"Authorization", "Bearer t0k3n"}};

  std::string png = ReadAll(dir_ / "300x150/b.png");
  auto whole = client.Get("/images/300x150/b.png", auth);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, png);

  auto headers = auth;
  headers.emplace("Range", "bytes=10-19");
  auto part = client.Get("/images/300x150/b.png", headers);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  // Both ends of a range are included, so 10-19 is ten bytes starting at offset 10.
  EXPECT_EQ(part->body, png.substr(10, 10));
  EXPECT_EQ(part->get_header_value("Content-Range"), fmt::format("bytes 10-19/{}", png.size()));

  // "%2e%2e%2f" answers 400 here, against 404 in the direct test, because it arrives as "../".
  for (std::string url : {"/images/%2e%2e%2fsecret.png", "/images/?img=%2e%2e%2fsecret.png",
                          "/thumbnail/?img=..%2fsecret.png", "/images/link%2fsecret.png",
                          "/images/300x150%2fb.png%00.txt"}) {
    auto r = client.Get(url, auth);
    ASSERT_TRUE(r) << url;
    EXPECT_EQ(r->status, 400) << url;
    EXPECT_EQ(r->body.find("SECRET"), std::string::npos) << url;
  }
  // The counterpart to the refusals above: an encoded slash within the folder is fine and reaches
  // the real image.
  auto encoded = client.Get("/thumbnail/?img=300x150%2Fb.png&w=128&h=128", auth);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->status, 200);
  EXPECT_EQ(imaging::DecodeImage(Bytes(encoded->body))->width, 128);
  bridge.Stop();
}

}  // namespace
}  // namespace brishka::server
