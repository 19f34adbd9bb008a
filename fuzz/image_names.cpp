// Image and thumbnail names as the page (or anyone with the token) sends them: name
// resolution, unescaping, cache names, and the file loader and thumbnail handler on a
// real folder with a link that points out of it. Nothing outside may ever be read.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config/image_folder.h"
#include "core/paths.h"
#include "fuzz_check.h"
#include "imaging/codec.h"
#include "server/file_loader.h"
#include "server/names.h"
#include "server/thumbnail_handler.h"

using namespace brishka;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOutside = "OUTSIDE-THE-IMAGE-FOLDER";

// The served folder is root/images; secret.png sits one level above it, reachable by "..", through
// the directory link or through out.png. Its text is kOutside, which CheckAnswer searches for in
// each body.
struct Folder {
  Folder() {
    root = fs::temp_directory_path() / ("brishka-fuzz-names-" + std::to_string(getpid()));
    // A folder left by an earlier process with the same id would make the symlink calls below
    // throw.
    fs::remove_all(root);
    dir = root / "images";
    fs::create_directories(dir / "a");
    // 4 x 2 pixels of 3 bands need exactly 24 bytes.
    imaging::Image img{4, 2, 3, std::vector<std::uint8_t>(24, 200)};
    std::ofstream(dir / "a" / "b.png", std::ios::binary) << *imaging::EncodePNG(img);
    std::ofstream(root / "secret.png", std::ios::binary) << kOutside;
    fs::create_directory_symlink(root, dir / "link");
    fs::create_symlink(root / "secret.png", dir / "out.png");
    folder = std::make_shared<config::ImageFolder>(dir.string());
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root, dir;
  std::shared_ptr<config::ImageFolder> folder;
};

void CheckAnswer(const shell::HttpResponse& res) {
  FUZZ_CHECK(res.body.find(kOutside) == std::string::npos);
  FUZZ_CHECK(res.status == 200 || res.status == 206 || res.status == 304 || res.status == 400 ||
             res.status == 404);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once per process, so files written while serving one input are still there for the next.
  static Folder f;
  FuzzedDataProvider in(data, size);
  const int w = in.ConsumeIntegral<int>(), h = in.ConsumeIntegral<int>();
  const std::string name = in.ConsumeRemainingBytesAsString();

  if (auto r = core::ResolveInFolder(f.dir, name)) {
    FUZZ_CHECK(core::IsInsideFolder(f.dir, r->full));
    FUZZ_CHECK(!r->relative.empty() && r->relative.is_relative() && *r->relative.begin() != "..");
    const fs::path cache = server::getCachePath(f.dir / "cache", r->relative, w, h);
    // Must come before the next check, which dereferences begin() and needs a non-empty path.
    FUZZ_CHECK(!cache.lexically_relative(f.dir / "cache").empty());
    FUZZ_CHECK(*cache.lexically_relative(f.dir / "cache").begin() != "..");
  }
  // An escape such as %41 shrinks from three bytes to one, so the result can't grow.
  if (auto u = server::PathUnescape(name)) FUZZ_CHECK(u->size() <= name.size());

  server::FileLoader loader(f.folder);
  // The fallback holds the loader by reference, so the loader is declared first and outlives the
  // handler.
  server::ThumbnailHandler thumbs(f.folder, [&](const shell::HttpRequest& q, shell::HttpResponse& r) {
    loader.ServeHTTP(q, r);
  });
  auto route = thumbs.NewMiddleware();
  // The remainder keeps its sign: 1000 gives 200 and -401 gives -1. Zero and negative sizes thus
  // reach the handler, while none exceeds 399.
  const std::string size_w = std::to_string(w % 400), size_h = std::to_string(h % 400);
  // The raw name goes in both ways, in the path and as the img parameter, even when
  // ResolveInFolder refused it above.
  const shell::HttpRequest requests[] = {
      {"GET", "/images/" + name, {}, {}},
      {"GET", "/images/", {{"img", name}}, {}},
      {"GET", "/thumbnail/" + name, {{"w", size_w}, {"h", size_h}}, {}},
      {"GET", "/thumbnail/", {{"img", name}, {"w", size_w}, {"h", size_h}}, {}},
  };
  for (const auto& req : requests) {
    shell::HttpResponse res;
    route(req, res);
    CheckAnswer(res);
  }
  // Thumbnails are cached inside the folder only.
  FUZZ_CHECK(!fs::exists(f.root / "cache"));
  return 0;
}
