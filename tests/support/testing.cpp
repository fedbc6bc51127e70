/*
 * Gives tests temporary folders, environment changes that are undone, and small file helpers.
 * FakeHome builds on the first two: it points HOME at a temp folder and unsets the XDG variables.
 * The environment belongs to the whole process, so these changes are seen by all its threads and
 * by children started meanwhile. Cleanup in TempDir uses error codes, so a folder that can't be
 * removed doesn't throw from a destructor.
 */
#include "support/testing.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "platform/platform.hpp"

namespace testing_support {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "moravend-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern then holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable first.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Runs before the iterator steps into the folder, so one with mode 0000 can still be entered;
    // adding the owner's bits turns 0500 into 0700.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
  // Only the first change of a name saves the old value: with HOME at /a, setting /b and then /c
  // still restores /a. An empty optional records that the variable was unset.
  if (!saved_.contains(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

FakeHome::FakeHome() {
  env_.set("HOME", dir_.path().string());
  // The folders returned below are built from home alone, which matches the XDG defaults only
  // while these variables are unset.
  env_.set("XDG_DATA_HOME", std::nullopt);
  env_.set("XDG_STATE_HOME", std::nullopt);
  env_.set("XDG_CONFIG_HOME", std::nullopt);
  env_.set("XDG_PICTURES_DIR", std::nullopt);
}

fs::path FakeHome::data_folder() const { return home() / ".local/share/moravend/desktop/data"; }
fs::path FakeHome::pictures_folder() const { return home() / "Pictures"; }

// A missing file reads as an empty string, the same as an empty one.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Lists one level only, and throws when the folder doesn't exist.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Takes the JSON text of a string, quotes included. For image/png the prefix is 22 characters
// long, and what follows it is decoded. A failure is recorded without ending the test, and the
// caller gets empty bytes.
std::string data_url_bytes(const std::string& answer_json, std::string_view media_type) {
  const std::string prefix = "data:" + std::string(media_type) + ";base64,";
  auto answer = json::parse_value(answer_json);
  if (!answer || !answer->is_string() || !answer->get_ref<const std::string&>().starts_with(prefix)) {
    ADD_FAILURE() << "not a " << media_type << " data URL: " << answer_json.substr(0, 80);
    return {};
  }
  auto bytes = platform::from_base64(std::string_view(answer->get_ref<const std::string&>()).substr(prefix.size()));
  if (!bytes) {
    ADD_FAILURE() << "the data URL's base64 does not decode: " << answer_json.substr(0, 80);
    return {};
  }
  return std::move(*bytes);
}

}  // namespace testing_support
