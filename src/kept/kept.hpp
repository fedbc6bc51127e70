// Kept copies: the photographer's own copies of delivered photos, one folder per
// project under Pictures/moravend. This module owns the registry of those
// folder names (kept-folders.json in the data folder), the rules that turn
// titles and delivered file names into safe names, and the saving, downloading
// and counting of kept copies. Every function blocks on the calling thread;
// only kept_fetch starts threads of its own, and joins them before it returns.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "records/records.hpp"

namespace kept {

// Called with the full path of each kept copy right after it was renamed into
// place. REQUIRES: callable from several threads at once (kept_fetch calls it
// from its download threads, outside its own locks).
using SavedFileCallback = std::function<void(const std::filesystem::path&)>;

// The outcome of saving or downloading kept copies.
struct KeptResult {
  std::string folder;
  std::string label;
  std::uint32_t saved = 0;
  std::uint32_t locked = 0;     // downloads refused while the delivery is locked
  records::FailureList failed;  // (original file name, reason)
  bool operator==(const KeptResult&) const = default;
};

// Where a project's kept copies are and how many of some photos lack one.
struct KeptStatus {
  std::optional<std::string> folder;  // only when the folder exists
  std::string label;
  std::uint32_t missing = 0;
  bool operator==(const KeptStatus&) const = default;
};

// A delivered photo whose compressed file the delivery run still holds.
struct KeepItem {
  std::string original_filename;
  std::filesystem::path file;
};

// ---- names and the registry ----------------------------------------------------

// The project's kept-copies folder (Pictures/moravend/<name>). A project without
// a registered name gets one from its title, saved at once. Never creates the
// folder itself. Takes the process-wide registry lock around the whole
// read-modify-write and, to add an entry, the flock of the data folder, so
// concurrent resolutions in this program or another never lose an entry.
std::expected<std::filesystem::path, std::string> resolve_kept_folder(std::string_view project_id,
                                                                      std::string_view title);

// "ピクチャ/moravend/<last component of folder>".
std::string folder_label(const std::filesystem::path& folder);

// ---- saving, downloading and counting -------------------------------------------

// Copies each item's compressed file into folder under its kept name (numbered
// "{} ({}){}" when different originals share a name). Creates folder first.
// Failures are per item, in item order; the callback runs after each rename.
KeptResult keep_delivered_copies(const std::filesystem::path& folder, const std::vector<KeepItem>& items,
                                 const SavedFileCallback& on_saved);

// Downloads the project's delivered photos whose kept copy is missing, on at
// most four threads sharing one client. Progress "keeping" is reported under a
// lock, one report per photo. Fails only before the downloads start, or when a
// download thread meets an unexpected fault.
std::expected<KeptResult, std::string> kept_fetch(std::string_view api_base, std::string_view token,
                                                  std::string_view project_id, std::string_view title,
                                                  const records::ProgressSink& progress,
                                                  const SavedFileCallback& on_saved);

// Which folder holds the project's kept copies and how many of names have no
// copy there. Never writes the registry; never fails.
KeptStatus kept_status(std::string_view project_id, std::string_view title, const std::vector<std::string>& names);

// The compact JSON forms: {"folder","label","saved","locked","failed"} and
// {"folder" (string or null),"label","missing"}.
json::Ordered kept_result_json(const KeptResult& r);
std::string serialize_kept_result(const KeptResult& r);
std::string kept_result_to_json(const KeptResult& r);
std::string serialize_kept_status(const KeptStatus& s);

}  // namespace kept

template <>
struct json::Record<kept::KeptResult> {
  using R = kept::KeptResult;
  static constexpr std::string_view name = "KeptResult";
  static constexpr auto fields =
      std::tuple{field("folder", &R::folder), field("label", &R::label), field("saved", &R::saved),
                 field("locked", &R::locked), field("failed", &R::failed)};
};

template <>
struct json::Record<kept::KeptStatus> {
  using S = kept::KeptStatus;
  static constexpr std::string_view name = "KeptStatus";
  // An absent folder is written as null.
  static constexpr auto fields =
      std::tuple{field("folder", &S::folder), field("label", &S::label), field("missing", &S::missing)};
};
