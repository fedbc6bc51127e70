// Saving kept copies: every copy is written under a dot-prefixed temporary name
// of its writer's own and renamed into place, so the folder never shows a
// half-written photo under its final name, and two writers of one copy (a
// delivery's kept copies beside a download of them) never take each other's
// temporary file.
#include <fmt/format.h>

#include <map>

#include "kept/kept_internal.hpp"
#include "platform/platform.hpp"
#include "text/text.hpp"

namespace kept {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnreadableName = "名前が読めません";

std::optional<fs::path> part_path_for(const fs::path& destination) {
  const std::string name = destination.filename().native();
  if (name.empty() || !text::is_valid_utf8(name)) return std::nullopt;
  return platform::unique_part_path(destination);
}

// Copies source to destination through its temporary name.
std::expected<void, std::string> copy_via_part_file(const fs::path& source, const fs::path& destination) {
  auto part = part_path_for(destination);
  if (!part) return std::unexpected(std::string(kUnreadableName));
  if (auto ec = platform::copy_file_replacing(source, destination, {.temporary = *part, .flush_to_disk = false})) {
    return std::unexpected(platform::error_text(ec));
  }
  return {};
}

// Splits at the last "."; no "." gives the whole name and an empty extension.
std::pair<std::string, std::string> split_extension(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::expected<void, std::string> write_via_part_file(const fs::path& destination, std::string_view bytes) {
  auto part = part_path_for(destination);
  if (!part) return std::unexpected(std::string(kUnreadableName));
  if (auto ec = platform::replace_file(destination, bytes, {.temporary = *part, .flush_to_disk = false})) {
    return std::unexpected(platform::error_text(ec));
  }
  return {};
}

KeptResult keep_delivered_copies(const fs::path& folder, const std::vector<KeepItem>& items,
                                 const SavedFileCallback& on_saved) {
  KeptResult result{platform::path_to_text(folder), folder_label(folder), 0, 0, {}};
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    const std::string reason = platform::error_text(ec);
    for (const auto& item : items) result.failed.emplace_back(item.original_filename, reason);
    return result;
  }
  // What writers killed half-way left here goes before new copies arrive.
  platform::sweep_temporary_files(folder);

  // lower-cased final name -> the original it was made for
  std::map<std::string, std::string> names;
  for (const auto& item : items) {
    const std::string name = kept_file_name(item.original_filename);
    const auto [stem, extension] = split_extension(name);
    std::string candidate = name;
    for (std::uint64_t n = 2;; ++n) {
      auto found = names.find(text::to_lower(candidate));
      if (found == names.end() || found->second == item.original_filename) break;
      candidate = fmt::format("{} ({}){}", stem, n, extension);
    }
    names[text::to_lower(candidate)] = item.original_filename;

    const fs::path destination = folder / candidate;
    if (auto copied = copy_via_part_file(item.file, destination); !copied) {
      result.failed.emplace_back(item.original_filename, copied.error());
      continue;
    }
    ++result.saved;
    if (on_saved) on_saved(destination);
  }
  return result;
}

}  // namespace kept
