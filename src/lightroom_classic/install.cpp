// Where Classic and its plug-in folder are, the install of the eight plug-in
// files, and the start-up clean-up of the desktop program.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "embed/embedded.hpp"
#include "lightroom_classic/lightroom_classic_internal.hpp"
#include "platform/platform.hpp"
#include "text/text.hpp"

// The plug-in's eight files under "/lrplugin/", raw: a table the build puts
// into this folder's library.
namespace embed_tables {
const embed::Table& lrplugin();
}  // namespace embed_tables

namespace lightroom_classic {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExportPrefix = "moravend-deliver-";

std::string install_error(const std::error_code& ec) {
  return fmt::format("プラグインを入れられません: {}", platform::error_text(ec));
}

void remove_file_quietly(const fs::path& p) { ::unlink(p.c_str()); }

// "/tmp/moravend-deliver-x/" names the same folder as without its last "/".
fs::path without_trailing_separators(fs::path folder) {
  while (folder.filename().empty() && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

// The export folder an answer file names, when it reads as one JSON value with a text `folder`.
std::optional<std::string> answer_folder(const fs::path& file) {
  auto bytes = platform::read_file(file);
  if (!bytes) return std::nullopt;
  auto value = json::parse_value(*bytes);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("folder");
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Every entry of the folder: export folders named by answers are removed, then
// the entry itself as a file.
void empty_answer_folder(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path entry = it->path();
    if (auto named = answer_folder(entry)) remove_export_folder(fs::path(*named));
    remove_file_quietly(entry);
  }
}

}  // namespace

std::optional<fs::path> settings_root(Host& host) {
  auto base = host.config_home();
  if (!base) return std::nullopt;
  return *base / "Adobe" / "Lightroom";
}

std::optional<fs::path> exe_path(Host& host) {
  auto base = host.program_files();
  if (!base) return std::nullopt;
  fs::path exe = *base / "Adobe" / "Adobe Lightroom Classic" / "Lightroom.exe";
  std::error_code ec;
  if (!fs::is_regular_file(exe, ec)) return std::nullopt;
  return exe;
}

namespace detail {

std::expected<std::vector<PluginFile>, std::string> plugin_files() {
  // Install order: the manifest first, so that a plug-in folder holding only
  // part of the files is one Classic would not load.
  static constexpr std::string_view kNames[] = {"Info.lua", "Init.lua", "UrlHandler.lua", "MenuApply.lua",
                                                "Apply.lua", "Match.lua", "Json.lua", "Deliver.lua"};
  const embed::Table& table = embed_tables::lrplugin();
  std::vector<PluginFile> files;
  files.reserve(std::size(kNames));
  for (std::string_view name : kNames) {
    const embed::Entry* entry = embed::find(table, "/lrplugin/" + std::string(name));
    if (entry == nullptr) return std::unexpected(install_error(std::make_error_code(std::errc::no_such_file_or_directory)));
    auto bytes = embed::file_bytes(table, *entry);
    if (!bytes) return std::unexpected(fmt::format("プラグインを入れられません: {}", bytes.error()));
    files.push_back({name, std::move(*bytes)});
  }
  return files;
}

}  // namespace detail

fs::path plugin_dir(const fs::path& root) { return root / "Modules" / "moravend.lrplugin"; }
fs::path requests_dir(const fs::path& root) { return plugin_dir(root) / "requests"; }
fs::path answers_dir(const fs::path& root) { return plugin_dir(root) / "answers"; }
fs::path pending_dir(const fs::path& root) { return plugin_dir(root) / "pending"; }

Result<PluginInstallOutcome> install_plugin(const fs::path& root) {
  const fs::path dir = plugin_dir(root);
  PluginInstallOutcome outcome;
  std::error_code ec;
  outcome.fresh = !fs::exists(dir / "Info.lua", ec);

  fs::create_directories(pending_dir(root), ec);
  if (ec) return std::unexpected(install_error(ec));

  auto files = detail::plugin_files();
  if (!files) return std::unexpected(files.error());
  for (const detail::PluginFile& file : *files) {
    const fs::path target = dir / fs::path(std::string(file.name));
    auto current = platform::read_file(target);
    if (current && *current == file.bytes) continue;
    // Written in place: Classic reads its plug-in files only at its start.
    if (auto write_ec = platform::write_file(target, file.bytes)) return std::unexpected(install_error(write_ec));
    outcome.changed = true;
  }
  return outcome;
}

bool is_export_folder(const fs::path& given) {
  // The folder is uploaded to the client and removed afterwards, and the path
  // may come from another process's answer: only our own export's form is
  // trusted. A NUL byte would have the system act on the folder above it.
  if (!given.is_absolute() || !platform::is_path_text(given.native())) return false;
  const fs::path folder = without_trailing_separators(given);
  const std::string last = folder.filename().string();
  if (!text::is_valid_utf8(last) || !last.starts_with(kExportPrefix)) return false;
  // A link is never followed, and a plain file is not an export folder.
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(folder, ec));
}

void remove_export_folder(const fs::path& given) {
  if (!is_export_folder(given)) return;
  std::error_code ec;
  fs::remove_all(without_trailing_separators(given), ec);
}

ClassicPrepareResult prepare(Host& host) {
  ClassicPrepareResult result;
  if (!exe_path(host)) return result;
  result.available = true;
  auto root = settings_root(host);
  if (!root) return result;

  auto installed = install_plugin(*root);
  const bool changed = installed && installed->changed;

  const fs::path dir = plugin_dir(*root);
  remove_file_quietly(dir / "ExportService.lua");
  remove_file_quietly(dir / "app_path.txt");
  std::error_code ec;
  fs::remove_all(*root / "Export Presets" / "moravend", ec);

  empty_answer_folder(answers_dir(*root));
  empty_answer_folder(dir / "outbox");
  ::rmdir((dir / "outbox").c_str());

  for (fs::directory_iterator it(requests_dir(*root), ec), end; !ec && it != end; it.increment(ec)) {
    remove_file_quietly(it->path());
  }

  // Export folders that a crash or a closed program left behind.
  const auto now = std::chrono::system_clock::now();
  for (fs::directory_iterator it(host.temp_folder(), ec), end; !ec && it != end; it.increment(ec)) {
    // The entry's own time: a link is judged by itself, never by what it points at.
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const auto written =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (now - written > std::chrono::seconds(86400)) remove_export_folder(it->path());
  }

  result.restart_needed = changed && host.classic_running();
  return result;
}

json::Ordered serialize_prepare_result(const ClassicPrepareResult& r) { return json::to_json(r); }

}  // namespace lightroom_classic
