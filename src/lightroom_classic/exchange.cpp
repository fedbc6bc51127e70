// The files both sides exchange: request ids and names, writing under a
// temporary name then renaming, and reading the plug-in's answers. A file is
// only ever looked at under its final ".json" name, so no reader takes a
// half-written one.
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "lightroom_classic/lightroom_classic_internal.hpp"
#include "platform/platform.hpp"

namespace lightroom_classic {
namespace fs = std::filesystem;

namespace {

template <class R>
std::optional<R> read_answer(const fs::path& file, json::Result<R> (*parse)(std::string_view)) {
  auto bytes = platform::read_file(file);
  if (!bytes) return std::nullopt;
  auto record = parse(*bytes);
  if (!record) return std::nullopt;
  return *std::move(record);
}

}  // namespace

std::string new_request_id() {
  std::string id = "d";
  for (char c : platform::new_uuid()) {
    if (c != '-') id += c;
  }
  return id;
}

Result<void> write_request(const fs::path& root, std::string_view name, const json::Value& value) {
  const fs::path dir = requests_dir(root);
  const auto failed = [](const std::error_code& ec) {
    return std::unexpected(fmt::format("Adobe Lightroom Classic に頼めません: {}", platform::error_text(ec)));
  };
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return failed(ec);
  // A temporary name of this writer's own, then the rename: the plug-in only
  // looks at ".json" names, so it never reads a request half-written.
  if (auto write_ec = platform::replace_file(dir / fmt::format("{}.json", name), json::compact(value), kExchange)) {
    return failed(write_ec);
  }
  return {};
}

std::string pending_name(const json::Value& selection) {
  std::string project = "selection";
  std::optional<std::int64_t> selection_id;
  if (selection.is_object()) {
    if (const std::string* id = text_member(selection, "project_id"); id != nullptr && platform::is_plain_id(*id))
      project = *id;
    if (auto it = selection.find("selection_id"); it != selection.end()) {
      if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) selection_id = static_cast<std::int64_t>(u);
      } else if (it->is_number_integer()) {
        selection_id = it->get<std::int64_t>();
      }
    }
  }
  if (selection_id) return fmt::format("{}_{}", project, *selection_id);
  return project;
}

json::Result<ListAnswer> parse_list_answer(std::string_view text) { return json::from_text<ListAnswer>(text); }

json::Result<ExportProgress> parse_export_progress(std::string_view text) {
  return json::from_text<ExportProgress>(text);
}

json::Result<ExportDone> parse_export_done(std::string_view text) { return json::from_text<ExportDone>(text); }

json::Ordered export_failure_json(const ExportFailure& f) { return json::to_json(f); }

std::optional<ListAnswer> read_list_answer(const fs::path& file) {
  return read_answer<ListAnswer>(file, parse_list_answer);
}

std::optional<ExportProgress> read_export_progress(const fs::path& file) {
  return read_answer<ExportProgress>(file, parse_export_progress);
}

std::optional<ExportDone> read_export_done(const fs::path& file) {
  return read_answer<ExportDone>(file, parse_export_done);
}

}  // namespace lightroom_classic
