// The archive writer with any entry names (they come from image file names and
// history records): it either writes an archive that reads back with every entry, or
// fails and leaves nothing behind.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "exchange/archive.h"
#include "fuzz_check.h"

using namespace brishka;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("brishka-fuzz-archive-" + std::to_string(getpid()));
    fs::create_directories(d);
    std::ofstream(d / "image.png", std::ios::binary) << "not really a picture";
    return d;
  }();
  FuzzedDataProvider in(data, size);
  std::vector<exchange::ArchiveFile> files;
  std::vector<std::pair<std::string, std::string>> texts;
  const int file_count = in.ConsumeIntegralInRange(0, 3), text_count = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < file_count; ++i)
    files.push_back({in.ConsumeRandomLengthString(300), in.ConsumeBool() ? dir / "image.png" : dir / "missing"});
  for (int i = 0; i < text_count; ++i) {
    std::string name = in.ConsumeRandomLengthString(300);
    texts.emplace_back(std::move(name), in.ConsumeRandomLengthString(64));
  }

  const fs::path target = dir / "out.zip";
  fs::remove(target);
  auto written = exchange::WriteArchive(target, files, texts);
  // Never a temporary file left over.
  for (const auto& e : fs::directory_iterator(dir))
    FUZZ_CHECK(e.path().filename() == "image.png" || e.path().filename() == "out.zip");
  if (!written) {
    FUZZ_CHECK(!fs::exists(target));
    return 0;
  }
  int code = 0;
  zip_t* za = zip_open(target.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  FUZZ_CHECK(za != nullptr);
  // Every text entry is in it, under its name.
  FUZZ_CHECK(zip_get_num_entries(za, 0) >= static_cast<zip_int64_t>(texts.size()));
  for (const auto& [name, bytes] : texts)
    FUZZ_CHECK(zip_name_locate(za, name.c_str(), ZIP_FL_ENC_RAW) >= 0);
  zip_discard(za);
  return 0;
}
