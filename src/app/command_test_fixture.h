// Test fixture for the application's commands, called by name through the command
// registry with JSON arguments (the bridge's own decoding and encoding), on a real
// database in a fresh HOME. Header-only; used by the command tests of this folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app.h"
#include "config/config.h"
#include "config/image_folder.h"
#include "core/files.h"
#include "database/database.h"
#include "shell/registry.h"
#include "support/recording_runtime.h"
#include "support/temp_home.h"

namespace brishka::app {

class CommandTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  // `seeded`: start as an installation that has had its showcase, so the history
  // starts empty.
  void Start(bool seeded = true) {
    if (seeded) {
      config::Config c;
      c.ShowcaseSeeded = true;
      ASSERT_TRUE(config::SaveConfig(c));
    }
    ::testing::internal::CaptureStdout();  // the database's migration lines
    app_.startup(runtime_, core::Context::Background());
    ::testing::internal::GetCapturedStdout();
    app_.Bind(registry_);
  }
  void TearDown() override { app_.shutdown(); }

  // The answer's "result"; fails the test on an error answer.
  json Call(const std::string& name, json args = json::array()) {
    auto out = registry_.Call(name, args);
    EXPECT_EQ(out.status, 200) << name << " " << out.body.dump();
    EXPECT_FALSE(out.body.contains("error")) << name << " " << out.body.dump();
    return out.body.value("result", json());
  }
  // The error text of a failing command.
  std::string CallError(const std::string& name, json args = json::array()) {
    auto out = registry_.Call(name, args);
    EXPECT_EQ(out.status, 200) << name;
    EXPECT_TRUE(out.body.contains("error")) << name << " " << out.body.dump();
    return out.body.value("error", std::string());
  }

  // Writes a file below the image folder and answers its full path.
  std::filesystem::path WriteImage(const std::string& relative, const std::string& bytes) {
    auto path = std::filesystem::path(app_.imageFolder()->Path()) / relative;
    std::filesystem::create_directories(path.parent_path());
    EXPECT_TRUE(core::WriteFileAtomic(path, bytes, 0644));
    return path;
  }

  brishka::testing::TempHome home_;
  brishka::testing::RecordingRuntime runtime_;
  App app_{"test"};
  shell::Registry registry_;
};

}  // namespace brishka::app
