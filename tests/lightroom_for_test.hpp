// The stand-in Lightroom Classic for journeys: fake-lightroom copied to the
// standard program path under a temporary ProgramFiles, the xdg-open stand-in
// first on PATH, a catalogue of real JPEG files, and the session's folder
// (inbox, state.json, log.jsonl, pid). Everything lives in a moved home; the
// session is ended by the pid it wrote.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "json/json.hpp"
#include "lightroom_classic/lightroom_classic_internal.hpp"
#include "support/helper_process.hpp"
#include "support/testing.hpp"

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls until the condition holds or the (real) time is up.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// Lightroom times count from 2001-01-01 UTC.
constexpr std::int64_t kLightroomEpoch = 978307200;

inline std::string iso_time(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// The real host with its wait clock running `factor` times faster, passed to
// an operation in place of system_host(), so that the export's 10-second
// liveness check meets the real stand-in in half a second.
class FastClock final : public lightroom_classic::Host {
 public:
  explicit FastClock(int factor) : real_(lightroom_classic::system_host()), factor_(factor), start_(Clock::now()) {}
  FastClock(const FastClock&) = delete;
  FastClock& operator=(const FastClock&) = delete;

  std::optional<fs::path> config_home() override { return real_.config_home(); }
  std::optional<fs::path> program_files() override { return real_.program_files(); }
  fs::path temp_folder() override { return real_.temp_folder(); }
  bool classic_running() override { return real_.classic_running(); }
  std::expected<void, std::string> open_with_shell(const std::string& url) override {
    return real_.open_with_shell(url);
  }
  std::expected<void, std::string> start_program(const fs::path& program) override {
    return real_.start_program(program);
  }
  Clock::time_point now() override { return start_ + (Clock::now() - start_) * factor_; }
  void sleep(Clock::duration d) override { std::this_thread::sleep_for(d / factor_); }
  std::int64_t unix_seconds() override { return real_.unix_seconds(); }

 private:
  lightroom_classic::Host& real_;
  int factor_;
  Clock::time_point start_;
};

class StandInClassic {
 public:
  StandInClassic() {
    programs_ = home_.home() / "programs";
    session_ = home_.home() / "fake-lightroom";
    temp_ = home_.home() / "tmp";
    fs::create_directories(temp_);
    fs::create_directories(session_);
    const fs::path exe = program();
    fs::create_directories(exe.parent_path());
    fs::copy_file(MORAVEND_FAKE_LIGHTROOM, exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all);
    env_.set("ProgramFiles", programs_.string());
    env_.set("XDG_CONFIG_HOME", (home_.home() / ".config").string());
    env_.set("TMPDIR", temp_.string());
    env_.set("MORAVEND_FAKE_LR_HOME", session_.string());
    env_.set("MORAVEND_FAKE_LR_CATALOG", (home_.home() / "catalog.json").string());
    env_.set("MORAVEND_FAKE_LR_TIME_SCALE", "0.01");
    env_.set("TZ", "UTC");
    const char* path = std::getenv("PATH");
    env_.set("PATH", std::string(MORAVEND_LIGHTROOM_STANDIN) + "/bin:" + (path ? path : "/usr/bin:/bin"));
    write_catalog(json::Value{{"photos", json::Value::array()}});
  }
  ~StandInClassic() { stop(); }
  StandInClassic(const StandInClassic&) = delete;
  StandInClassic& operator=(const StandInClassic&) = delete;

  const testing_support::FakeHome& home() const { return home_; }
  fs::path program() const { return programs_ / "Adobe" / "Adobe Lightroom Classic" / "Lightroom.exe"; }
  fs::path plugin() const { return home_.home() / ".config" / "Adobe" / "Lightroom" / "Modules" / "moravend.lrplugin"; }
  fs::path temp() const { return temp_; }
  fs::path session() const { return session_; }

  // A catalogue photo whose source is a real JPEG made by ImageMagick.
  // `captured` is Unix seconds (UTC).
  json::Value photo(const std::string& uuid, const std::string& file_name, std::int64_t captured,
                    std::int64_t last_edit_unix = 0) {
    const fs::path source = home_.home() / "originals" / (uuid + ".jpg");
    fs::create_directories(source.parent_path());
    const std::string make = fmt::format("convert -size 32x24 xc:steelblue '{}'", source.string());
    if (std::system(make.c_str()) != 0) throw std::runtime_error("convert failed");
    json::Value p{{"uuid", uuid},
                  {"fileName", file_name},
                  {"path", source.string()},
                  {"fileFormat", file_name.ends_with(".CR2") ? "RAW" : "JPG"},
                  {"isVirtualCopy", false},
                  {"dateTimeOriginal", captured - kLightroomEpoch},
                  {"dateTimeOriginalISO8601", iso_time(captured)},
                  {"developSettings", {{"Exposure2012", 0.5}}}};
    if (last_edit_unix != 0) p["lastEditTime"] = last_edit_unix - kLightroomEpoch;
    return p;
  }
  void write_catalog(const json::Value& catalog) {
    testing_support::write_file(home_.home() / "catalog.json", json::compact(catalog));
  }

  // Starts Classic as the user would (the program at the standard path).
  void start() {
    fs::remove(session_ / "pid");
    std::string path = program().string();
    char* argv[] = {path.data(), nullptr};
    if (::posix_spawn(&own_pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
      throw std::runtime_error("cannot start the stand-in Classic");
    }
    wait_for_session();
  }
  // Waits until a session (started by the test or by the program) wrote its pid and state.
  void wait_for_session() {
    if (!wait_until([&] { return fs::exists(session_ / "pid") && fs::exists(session_ / "state.json"); })) {
      throw std::runtime_error("the stand-in Classic did not start");
    }
  }
  bool session_running() const { return fs::exists(session_ / "pid"); }

  // Ends the session by the pid it wrote, and reaps our own child.
  void stop() {
    if (fs::exists(session_ / "pid")) {
      const pid_t pid = static_cast<pid_t>(std::atol(testing_support::read_file(session_ / "pid").c_str()));
      if (pid > 1) ::kill(pid, SIGTERM);
      // A killed session cannot remove its pid file; its process is gone all the same.
      const bool ended =
          wait_until([&] { return !fs::exists(session_ / "pid") || (pid > 1 && ::kill(pid, 0) != 0); }, 5s);
      if (!ended && pid > 1) ::kill(pid, SIGKILL);
      fs::remove(session_ / "pid");
    }
    if (own_pid_ > 0) {
      testing_support::end_process(own_pid_);
      own_pid_ = -1;
    }
  }
  // Kills the session at once (a crash), without waiting for it.
  void kill_now() {
    const pid_t pid = static_cast<pid_t>(std::atol(testing_support::read_file(session_ / "pid").c_str()));
    if (pid > 1) ::kill(pid, SIGKILL);
  }

  json::Value state() const {
    auto v = json::parse_value(testing_support::read_file(session_ / "state.json"));
    return v ? *v : json::Value();
  }
  // The lines of log.jsonl of one kind.
  std::vector<json::Value> log(std::string_view kind) const {
    std::vector<json::Value> out;
    if (!fs::exists(session_ / "log.jsonl")) return out;
    const std::string text = testing_support::read_file(session_ / "log.jsonl");
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      auto line = json::parse_value(std::string_view(text).substr(start, end - start));
      if (line && line->is_object() && line->value("kind", "") == kind) out.push_back(*line);
      start = end + 1;
    }
    return out;
  }
  // A catalogue photo of the latest state by uuid.
  json::Value state_photo(const std::string& uuid) const {
    const json::Value current = state();
    for (const auto& p : current.value("photos", json::Value::array())) {
      if (p.value("uuid", "") == uuid) return p;
    }
    return nullptr;
  }
  // Collection names in the set "moravend" of the latest state.
  std::vector<std::string> collections() const {
    std::vector<std::string> out;
    const json::Value current = state();
    for (const auto& set : current.value("collectionSets", json::Value::array())) {
      if (set.value("name", "") != "moravend") continue;
      for (const auto& c : set.value("collections", json::Value::array())) out.push_back(c.value("name", ""));
    }
    return out;
  }
  // Entries left in one of the plug-in's folders.
  std::vector<std::string> entries(const std::string& folder) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(plugin() / folder, ec)) out.push_back(e.path().filename().string());
    return out;
  }

 private:
  testing_support::FakeHome home_;
  testing_support::ScopedEnv env_;
  fs::path programs_, session_, temp_;
  pid_t own_pid_ = -1;
};

}  // namespace testing_support
