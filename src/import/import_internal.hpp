// What the import's own files share: the index of the originals, the names it
// gives files and folders, the XMP packet and its place in a JPEG stream, and
// the wording of a failed copy. Tests reach the pieces through this header.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "import/import.hpp"

namespace import {

// ---- the originals ---------------------------------------------------------------

// Lower-cased file stem -> full paths of the files with that stem, in walk order.
using OriginalsIndex = std::unordered_map<std::string, std::vector<std::filesystem::path>>;

// Walks the folder (links below it not followed; names starting with "." and
// names that are not UTF-8 skipped). Fails on a missing folder or the first
// unreadable entry; never returns a partial index.
Result<OriginalsIndex> index_originals(const std::filesystem::path& folder);

// cr3, cr2, nef, arw, raf, orf, rw2 or dng, in any ASCII case.
bool is_raw_extension(const std::filesystem::path& path);

// One CSV cell: formula-like starts get an apostrophe, then RFC 4180 quoting.
std::string escape_csv_cell(std::string_view text);

// The manifest as the pretty JSON text of selection.json (no final line break).
Result<std::string> write_selection_json(const records::SelectionManifest& manifest);

// As index_originals, but folders below the root that are one of skip_folders
// (compared by device and inode; absent ones ignored) are not entered.
Result<OriginalsIndex> index_originals_skipping(const std::filesystem::path& folder,
                                                const std::vector<std::filesystem::path>& skip_folders);

// ---- names -----------------------------------------------------------------------

// The index key of one file name: its stem (text before the last "."; the whole
// name when there is none or the only one comes first), A-Z lower-cased.
std::string file_key(std::string_view file_name);

// The key of a photo of the selection: the key of the last component of its
// original_filename ("/" and "\" both separate, as in the service's names), or
// the whole text lower-cased when it names no file.
std::string photo_key(std::string_view original_filename);

// The suffix of a chosen destination folder name: trimmed, characters unsafe in
// a file name replaced by "_", dots and spaces removed at both ends, cut to 40
// characters. Empty when nothing is left.
std::string folder_suffix(std::string_view dest_suffix);

// A project id made safe to stand inside one folder name: separators, the other
// characters refused by common file systems and control characters become "_".
// Ids made of letters, digits, "-" and "_" are unchanged.
std::string folder_name_part(std::string_view project_id);

// The folder given by the caller when it holds more than white space (taken as
// given), else a folder of that name beside the originals folder.
std::filesystem::path destination_folder(const std::optional<std::string>& dest_folder,
                                         const std::filesystem::path& originals_folder, const std::string& name);

// ---- XMP -------------------------------------------------------------------------

// The packet: rating capped at 5 (0 without one), the label, and the trimmed,
// XML-escaped comment as description when it is not blank.
std::string xmp_packet(std::optional<std::uint8_t> rating, const std::optional<std::string>& comment);

// The JPEG stream with every XMP APP1 segment that the marker scan meets removed
// and one new segment holding the packet inserted after SOI and any leading JFIF
// and Exif segments; all other bytes are kept. Fails with the reason
// "JPEG ではありません" or "XMP が大きすぎます".
std::expected<std::string, std::string> embed_xmp(std::string_view jpeg, std::string_view packet);

// The sidecar beside a copy: its extension replaced by "xmp" (or ".xmp" appended).
std::filesystem::path sidecar_path(const std::filesystem::path& copy);

// Gives a copy its XMP packet: embedded into a .jpg/.jpeg copy (rewritten through
// a temporary file), else as a sidecar with the extension "xmp".
Result<void> write_copy_xmp(const std::filesystem::path& copy, std::optional<std::uint8_t> rating,
                            const std::optional<std::string>& comment);

// ---- copies ----------------------------------------------------------------------

// Why a copy is refused when its target is the source file itself.
inline constexpr std::string_view kTargetIsSource = "コピー先が元のファイルです";

// "コピー失敗 {source}: {reason}".
std::string copy_failed(const std::filesystem::path& source, std::string_view reason);

// Copies an original to target under a temporary name and renames it when
// whole, so a full disk or a kill never leaves a cut-off copy that looks like
// a good one. The error is copy_failed's text with the system's reason.
Result<void> copy_original(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace import
