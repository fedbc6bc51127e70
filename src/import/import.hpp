// Applying a client's selection to the photographer's own files: finding the
// originals of the chosen photos by file stem, copying them beside the
// originals folder with the client's rating, label and comment as XMP, and the
// list files for people and other programs. Also copies the originals of
// photos whose publication the client approved. Everything runs to its end on
// the calling thread, keeps no state between calls and takes no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "records/records.hpp"

namespace import {

template <class T>
using Result = json::Result<T>;

// The outcome of an import or of an export of approved photos; the UI answers
// with its compact JSON form.
struct ImportResult {
  std::string dest;
  std::uint64_t keep_total = 0;
  std::uint64_t copied = 0;
  std::uint64_t five_star = 0;
  std::vector<std::string> missing;
  std::string csv_path;
  std::uint64_t comments = 0;
  std::uint64_t raw_copied = 0;
  bool operator==(const ImportResult&) const = default;
};

// The result as one compact JSON object.
std::string serialize_import_result(const ImportResult& result);

// Copies the kept photos' originals into the destination with XMP and writes the
// list files. Each copy arrives under a temporary name and is renamed when
// whole, so a failed copy leaves no cut-off file. What was written before a
// failure stays; the sources are never written to.
Result<ImportResult> import_selection(const records::SelectionManifest& manifest,
                                      const records::ImportOptions& options);

// The original_filename of every item whose status is exactly "approved", in order.
std::vector<std::string> approved_names(const std::vector<json::Value>& items);

// Copies the image files of the named photos into dest_folder, or into
// "moravend_ok_{}" beside the originals folder when it is absent or blank.
Result<ImportResult> export_approved(std::string_view project_id, const std::vector<std::string>& names,
                                     const std::filesystem::path& originals_folder,
                                     const std::optional<std::string>& dest_folder);

}  // namespace import

template <>
struct json::Record<import::ImportResult> {
  using R = import::ImportResult;
  static constexpr std::string_view name = "ImportResult";
  static constexpr auto fields = std::tuple{field("dest", &R::dest),         field("keep_total", &R::keep_total),
                                            field("copied", &R::copied),     field("five_star", &R::five_star),
                                            field("missing", &R::missing),   field("csv_path", &R::csv_path),
                                            field("comments", &R::comments), field("raw_copied", &R::raw_copied)};
};
