// What the new-shoot and delivery journeys share: real photo files made by
// ImageMagick, a progress log that any thread may write to, and a test home
// with its own temp folder so that work folders can be inspected.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/api.hpp"
#include "support/child.hpp"
#include "support/standin.hpp"
#include "support/testing.hpp"

namespace testing_support {

namespace fs = std::filesystem;

// A photo made by ImageMagick; the seed makes the content differ between calls.
inline void make_photo(const fs::path& path, int width, int height, int seed = 1) {
  fs::create_directories(path.parent_path());
  const std::string command =
      fmt::format("convert -seed {} -size {}x{} plasma:fractal '{}'", seed, width, height, path.string());
  if (std::system(command.c_str()) != 0) throw std::runtime_error("convert failed: " + command);
}

// Progress reports in arrival order, from any thread.
class EventLog {
 public:
  records::ProgressSink sink() {
    return [this](records::ProgressEvent e) {
      std::lock_guard lock(mu_);
      events_.push_back(std::move(e));
    };
  }
  std::vector<records::ProgressEvent> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<records::ProgressEvent> of_stage(const std::string& stage) const {
    std::vector<records::ProgressEvent> out;
    for (auto& e : events()) {
      if (e.stage == stage) out.push_back(e);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<records::ProgressEvent> events_;
};

// A moved home and a private temp folder (work folders land in it).
struct Scene {
  testing_support::FakeHome home;
  testing_support::TempDir scratch;
  testing_support::ScopedEnv env;
  fs::path temp;

  Scene() : temp(scratch.path() / "tmp") {
    fs::create_directories(temp);
    env.set("TMPDIR", temp.string());
  }

  // The folders directly under temp/<name>, one per run.
  std::vector<fs::path> work_folders(const std::string& name) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(temp / name, ec)) out.push_back(e.path());
    return out;
  }
};

}  // namespace testing_support
