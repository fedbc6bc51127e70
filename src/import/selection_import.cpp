/*
 * Carries out one import: it indexes the originals, creates the two target folders, then goes
 * through the manifest's photos once, adding each to the CSV and copying the files of those with
 * status "keep". A copy gets its XMP right after it is made. The lists are held in memory and
 * written after the loop, so an error during copying leaves the copies made so far but no lists
 * from this run. A kept photo without a file does not stop the import; it is reported as missing.
 */
#include <algorithm>

#include <fmt/format.h>

#include "import/import_internal.hpp"
#include "platform/platform.hpp"
#include "text/text.hpp"

namespace import {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCsvHeader = "original_filename,rating,status,selected_at,matched_paths,comment\n";

// comments.txt holds one photo per line, so "a\r\nb" becomes "a  b" with two spaces.
std::string one_line(std::string_view comment) {
  std::string line(comment);
  std::replace(line.begin(), line.end(), '\r', ' ');
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

std::string joined_paths(const std::vector<fs::path>& paths) {
  std::string out;
  for (const auto& p : paths) {
    if (!out.empty()) out += ';';
    out += platform::path_to_text(p);
  }
  return out;
}

// The files of one photo to copy: only its RAW files when asked for and present.
std::vector<fs::path> chosen_files(const std::vector<fs::path>& matches, bool prefer_raw) {
  // Falls back to all matches when none is RAW: with prefer_raw, IMG_1.CR3 and IMG_1.JPG give only
  // the CR3, while IMG_1.JPG alone is still chosen.
  if (!prefer_raw || std::none_of(matches.begin(), matches.end(), is_raw_extension)) return matches;
  std::vector<fs::path> raw;
  std::copy_if(matches.begin(), matches.end(), std::back_inserter(raw), is_raw_extension);
  return raw;
}

// Project id "p1" with suffix " album " gives moravend_selected_p1_album; a suffix with nothing
// left adds no trailing "_".
std::string destination_name(const records::SelectionManifest& manifest, const records::ImportOptions& options) {
  std::string name = "moravend_selected_" + folder_name_part(manifest.project_id);
  if (options.dest_suffix) {
    const std::string suffix = folder_suffix(*options.dest_suffix);
    if (!suffix.empty()) name += "_" + suffix;
  }
  return name;
}

}  // namespace

Result<ImportResult> import_selection(const records::SelectionManifest& manifest,
                                      const records::ImportOptions& options) {
  const fs::path originals(options.originals_folder);
  const fs::path dest = destination_folder(options.dest_folder, originals, destination_name(manifest, options));
  const fs::path keep_folder = dest / "keep";
  const fs::path five_star_folder = dest / "five_star";

  // A destination can lie inside the originals folder (originals "." or a chosen
  // folder below it); the copies of an earlier import there are not originals.
  auto index = index_originals_skipping(originals, {keep_folder, five_star_folder});
  // Checked before any folder is created, so a wrong originals folder leaves nothing behind.
  if (!index) return std::unexpected(index.error());

  std::error_code ec;
  for (const auto& folder : {keep_folder, five_star_folder}) {
    // Also creates dest itself, where the lists go later; a folder that exists is no error.
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(platform::error_text(ec));
  }

  ImportResult result;
  result.dest = platform::path_to_text(dest);
  std::string csv(kCsvHeader);
  std::string keep_names;
  std::string comment_lines;
  const std::vector<fs::path> no_files;

  for (const auto& photo : manifest.photos) {
    // Counted before the status test, so this total includes photos that are not kept.
    if (photo.rating == 5) ++result.five_star;
    const auto found = index->find(photo_key(photo.original_filename));
    const std::vector<fs::path> chosen =
        chosen_files(found == index->end() ? no_files : found->second, options.prefer_raw);

    const std::string_view comment = photo.comment ? text::trim(*photo.comment) : std::string_view{};
    if (!comment.empty()) {
      ++result.comments;
      comment_lines += fmt::format("{}\t{}\n", photo.original_filename, one_line(comment));
    }
    // Each photo gets a row, kept or not. matched_paths holds the chosen files only, and the
    // comment keeps its line breaks here, unlike in comments.txt.
    csv += fmt::format("{},{},{},{},{},{}\n", escape_csv_cell(photo.original_filename),
                       photo.rating ? fmt::format("{}", *photo.rating) : std::string(), escape_csv_cell(photo.status),
                       escape_csv_cell(photo.selected_at.value_or("")), escape_csv_cell(joined_paths(chosen)),
                       escape_csv_cell(comment));

    if (photo.status != "keep") continue;
    ++result.keep_total;
    if (result.keep_total > 1) keep_names += '\n';
    keep_names += photo.original_filename;
    if (chosen.empty()) {
      result.missing.push_back(photo.original_filename);
      continue;
    }
    // A five-star photo goes to five_star only, not to keep as well.
    const fs::path& target_folder = photo.rating == 5 ? five_star_folder : keep_folder;
    for (const auto& source : chosen) {
      const fs::path target = target_folder / source.filename();
      // Copying a file over itself would truncate it, and the XMP rewrite after
      // it would alter the photographer's original.
      if (platform::is_same_file(source, target)) return std::unexpected(copy_failed(source, kTargetIsSource));
      if (auto copied = copy_original(source, target); !copied) return std::unexpected(copied.error());
      if (auto xmp = write_copy_xmp(target, photo.rating, photo.comment); !xmp) return std::unexpected(xmp.error());
    }
    // Counts photos, not files: a CR3 and a JPG of one photo add 1 here and 1 to raw_copied.
    ++result.copied;
    if (std::any_of(chosen.begin(), chosen.end(), is_raw_extension)) ++result.raw_copied;
  }

  auto selection_json = write_selection_json(manifest);
  if (!selection_json) return std::unexpected(selection_json.error());
  const fs::path csv_path = dest / "selection.csv";
  struct ListFile {
    fs::path path;
    const std::string* bytes;
  };
  std::vector<ListFile> lists = {{csv_path, &csv}, {dest / "keep_filenames.txt", &keep_names}};
  if (!comment_lines.empty()) lists.push_back({dest / "comments.txt", &comment_lines});
  lists.push_back({dest / "selection.json", &*selection_json});
  for (const auto& list : lists) {
    if (auto write_ec = platform::write_file(list.path, *list.bytes))
      return std::unexpected(platform::error_text(write_ec));
  }
  result.csv_path = platform::path_to_text(csv_path);
  return result;
}

}  // namespace import
