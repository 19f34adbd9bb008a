// PresetCommands: brand anchors and image sizes, straight to the store. A successful
// AddBrandAnchor tells the page to reload its anchors ("brand_anchors_updated").
//
// App makes it empty and hands it its components at start-up; until then, and without a
// database, every command answers "database not initialized". The store orders its own
// calls, so the commands may run on any thread, concurrently, and take no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "database/records.h"

namespace brishka::database {
class Database;
}
namespace brishka::shell {
class Registry;
class Runtime;
}  // namespace brishka::shell

namespace brishka::app {

class PresetCommands {
 public:
  // Called once by App::startup, before any command runs. `db` may be null (no
  // database); `runtime` receives the events and outlives this object.
  void Start(std::shared_ptr<database::Database> db, shell::Runtime& runtime);
  void Bind(shell::Registry& r);

  Result<std::vector<database::BrandAnchor>> GetBrandAnchors();
  Result<> AddBrandAnchor(const std::string& name, const std::string& prompt,
                          const std::string& group, bool favorite, bool enabled);
  Result<> UpdateBrandAnchor(std::int64_t id, const std::string& name, const std::string& prompt,
                             const std::string& group, bool favorite, bool enabled);
  Result<> DeleteBrandAnchor(std::int64_t id);
  Result<std::vector<database::ImageSize>> GetImageSizes();
  Result<> AddImageSize(const std::string& name, int width, int height, bool enabled);
  Result<> UpdateImageSize(std::int64_t id, const std::string& name, int width, int height,
                           bool enabled);
  Result<> DeleteImageSize(std::int64_t id);

 private:
  // Set by Start, never replaced: read without a lock.
  std::shared_ptr<database::Database> db_;
  shell::Runtime* runtime_ = nullptr;
};

}  // namespace brishka::app
