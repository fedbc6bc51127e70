// Handing a client's selection to Classic: the selection, with the shoot date
// and the capture times of kept photos, is left in the plug-in's pending
// folder and Classic is nudged or started to apply it.
#include <fmt/format.h>

#include "lightroom_classic/lightroom_classic_internal.hpp"
#include "platform/platform.hpp"
#include "process/process.hpp"
#include "text/text.hpp"

namespace lightroom_classic {
namespace fs = std::filesystem;

namespace {

// The service names the files; only a bare name may be looked up in the
// folder, so "../x.jpg" or "/etc/x" never reads a file outside it, and
// "x.jpg\0.png" never reads x.jpg.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && platform::is_path_text(name);
}

// DateTimeOriginal as YYYY-MM-DDTHH:MM:SS, or none when it is too short to cut.
std::optional<std::string> capture_time(const fs::path& file) {
  auto exif = process::read_exif_file(file);
  if (!exif || !exif->date_time_original) return std::nullopt;
  std::string value = *exif->date_time_original;
  // The reader quotes a date it could not take apart; the plug-in compares the
  // first 19 characters, so the bare text is what to cut.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  if (value.size() < 19) return std::nullopt;
  const auto boundary = [&](std::size_t i) {
    return i >= value.size() || (static_cast<unsigned char>(value[i]) & 0xC0) != 0x80;
  };
  if (!boundary(10) || !boundary(11) || !boundary(19)) return std::nullopt;
  std::string date = value.substr(0, 10);
  for (char& c : date) {
    if (c == ':') c = '-';
  }
  return date + "T" + value.substr(11, 8);
}

}  // namespace

std::optional<std::string> folder_capture_time(const fs::path& folder, std::string_view name) {
  if (!is_plain_file_name(name)) return std::nullopt;
  return capture_time(folder / name);
}

void add_capture_times(json::Value& selection, const fs::path& folder) {
  if (!selection.is_object()) return;
  auto photos = selection.find("photos");
  if (photos == selection.end() || !photos->is_array()) return;
  for (json::Value& photo : *photos) {
    const std::string* status = text_member(photo, "status");
    const std::string* name = text_member(photo, "original_filename");
    if (status == nullptr || *status != "keep" || name == nullptr) continue;
    if (auto at = folder_capture_time(folder, *name)) photo["captured_at"] = *at;
  }
}

std::string collection_name(const json::Value& selection) {
  std::string title = "moravend";
  if (const std::string* t = text_member(selection, "project_title"))
    title = *t;
  else if (const std::string* id = text_member(selection, "project_id"))
    title = *id;

  const std::string* who = nullptr;
  if (const json::Value* selector = member(selection, "selector")) who = text_member(*selector, "name");
  if (who == nullptr) {
    const json::Value* photos = member(selection, "photos");
    if (photos != nullptr && photos->is_array() && !photos->empty()) who = text_member(photos->front(), "selector_id");
  }
  return who != nullptr ? fmt::format("{} - {}", title, *who) : title;
}

Result<ClassicSendResult> send_selection(Host& host, json::Value selection, const std::optional<std::string>& shot_on,
                                         const std::optional<std::string>& source_folder) {
  auto root = settings_root(host);
  if (!root) return std::unexpected(std::string(kNoSettingsRoot));
  auto installed = install_plugin(*root);
  if (!installed) return std::unexpected(installed.error());

  if (shot_on) {
    if (selection.is_null()) selection = json::Value::object();
    if (selection.is_object()) selection["shot_on"] = *shot_on;
  }
  if (source_folder) add_capture_times(selection, fs::path(*source_folder));

  const fs::path target = pending_dir(*root) / fmt::format("{}.json", pending_name(selection));
  // Both programs may hand the same selection over at once: each writes a
  // temporary file of its own and the later rename wins whole.
  if (auto ec = platform::replace_file(target, json::compact(selection), kExchange)) {
    return std::unexpected(fmt::format("Adobe Lightroom Classic に渡せません: {}", platform::error_text(ec)));
  }

  ClassicSendResult result;
  if (installed->fresh && host.classic_running()) {
    // A running Classic has not loaded a plug-in installed just now: the
    // selection waits in pending/ until Classic is restarted.
    result.restart_needed = true;
  } else if (auto opened = open_url(host, std::string(kApplyUrl)); !opened) {
    return std::unexpected(opened.error());
  }
  result.collection = collection_name(selection);
  return result;
}

json::Ordered serialize_send_result(const ClassicSendResult& r) { return json::to_json(r); }

}  // namespace lightroom_classic
