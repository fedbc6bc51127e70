// Shared test helpers: a temporary folder removed at the end of a test, an
// environment whose home, data, state and Pictures folders all lie inside it,
// and the bytes inside a data URL answer.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace testing_support {

// A fresh folder under the system temp folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Sets environment variables for the life of the object and restores them.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A home folder inside a temp folder, with XDG variables pointing into it, so
// data, state and Pictures folders never touch the real user's.
class FakeHome {
 public:
  FakeHome();
  const std::filesystem::path& home() const { return dir_.path(); }
  std::filesystem::path data_folder() const;
  std::filesystem::path pictures_folder() const;

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// The names of a folder's entries.
std::set<std::string> names_in(const std::filesystem::path& folder);

// Reads and writes whole files (binary).
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

// The bytes of an answer that is the JSON text "data:{media_type};base64,...",
// decoded strictly; a test failure and no bytes when it is anything else.
std::string data_url_bytes(const std::string& answer_json, std::string_view media_type);

}  // namespace testing_support
