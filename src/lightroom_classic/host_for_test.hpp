// A host for the bridge's unit tests, passed to the operations in place of
// the machine's own: folders inside a test folder, a scripted Classic,
// recorded URLs and starts, and a virtual clock whose sleep advances at once
// and then lets the test act (write an answer, flip a flag), so that waits of
// minutes run in milliseconds.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lightroom_classic/lightroom_classic_internal.hpp"
#include "support/testing.hpp"

namespace testing_support {

// A JSON text the test wrote itself.
inline json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  return v ? *std::move(v) : json::Value();
}

class TestHost final : public lightroom_classic::Host {
 public:
  TestHost() {
    config = dir_.path() / "config";
    programs = dir_.path() / "programs";
    temp = dir_.path() / "tmp";
    std::filesystem::create_directories(*config);
    std::filesystem::create_directories(temp);
  }
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // Puts a Lightroom.exe at the standard place under `programs`.
  std::filesystem::path install_classic() {
    const auto exe = *programs / "Adobe" / "Adobe Lightroom Classic" / "Lightroom.exe";
    std::filesystem::create_directories(exe.parent_path());
    write_file(exe, "program");
    return exe;
  }
  std::filesystem::path root() const { return *config / "Adobe" / "Lightroom"; }
  std::filesystem::path plugin() const { return root() / "Modules" / "moravend.lrplugin"; }

  // Virtual time since the host was made.
  Clock::duration elapsed() const { return now_ - Clock::time_point{}; }

  std::optional<std::filesystem::path> config_home() override { return config; }
  std::optional<std::filesystem::path> program_files() override { return programs; }
  std::filesystem::path temp_folder() override { return temp; }
  bool classic_running() override {
    ++running_asked;
    return running_script ? running_script(*this) : running;
  }
  std::expected<void, std::string> open_with_shell(const std::string& url) override {
    if (open_error) return std::unexpected(*open_error);
    urls.push_back(url);
    if (on_open) on_open(*this);
    return {};
  }
  std::expected<void, std::string> start_program(const std::filesystem::path& program) override {
    if (start_error) return std::unexpected(*start_error);
    started.push_back(program);
    if (on_open) on_open(*this);
    return {};
  }
  Clock::time_point now() override { return now_; }
  void sleep(Clock::duration d) override {
    now_ += d;
    ++sleeps;
    if (on_sleep) on_sleep(*this);
  }
  std::int64_t unix_seconds() override { return 1714526430; }

  std::optional<std::filesystem::path> config;
  std::optional<std::filesystem::path> programs;
  std::filesystem::path temp;
  bool running = false;
  std::function<bool(TestHost&)> running_script;
  std::atomic<int> running_asked{0};
  std::optional<std::string> open_error, start_error;
  std::vector<std::string> urls;
  std::vector<std::filesystem::path> started;
  std::function<void(TestHost&)> on_open;
  std::function<void(TestHost&)> on_sleep;
  int sleeps = 0;

 private:
  TempDir dir_;
  Clock::time_point now_{};
};

}  // namespace testing_support
