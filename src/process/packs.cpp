// Pack files: up to a hundred JPEG files joined end to end, so a shoot needs two
// uploads per hundred photos. One pack's bytes are in memory while it is built.
#include <fmt/format.h>

#include "platform/platform.hpp"
#include "process/process_internal.hpp"

namespace process {
namespace fs = std::filesystem;

namespace {

// Members that differ between the two kinds of pack, held as pointers to members so that one loop
// can build both.
struct PackKind {
  char letter;
  std::string records::ManifestPhoto::*file_key;
  std::optional<std::string> records::ManifestPhoto::*pack_key;
  std::optional<std::uint64_t> records::ManifestPhoto::*offset;
  std::optional<std::uint64_t> records::ManifestPhoto::*length;
};

constexpr PackKind kPreviews{'p', &records::ManifestPhoto::preview_key, &records::ManifestPhoto::pack_key,
                             &records::ManifestPhoto::pack_offset, &records::ManifestPhoto::pack_len};
constexpr PackKind kThumbs{'t', &records::ManifestPhoto::thumb_key, &records::ManifestPhoto::thumb_pack_key,
                           &records::ManifestPhoto::thumb_pack_offset, &records::ManifestPhoto::thumb_pack_len};

}  // namespace

// Returns all preview packs before the thumbnail packs. The photos are changed in place as their
// files are read, so after an error some may already carry pack fields. No photos give an empty
// list.
std::expected<std::vector<PackFile>, std::string> build_packs(std::vector<records::ManifestPhoto>& photos,
                                                              const fs::path& work_folder) {
  const fs::path pack_folder = work_folder / "pk";
  if (auto made = platform::create_private_folders(pack_folder); !made) return std::unexpected(made.error());

  std::vector<PackFile> packs;
  for (const PackKind& kind : {kPreviews, kThumbs}) {
    // Numbering restarts for each kind, giving p-0001 and t-0001.
    std::size_t number = 0;
    for (std::size_t first = 0; first < photos.size(); first += kPhotosPerPack) {
      ++number;
      std::string name = fmt::format("{}-{:04}.pack", kind.letter, number);
      std::string key = "pk/" + name;
      std::string buffer;
      // The last pack may be short: 250 photos give the ranges 0 to 100, 100 to 200 and 200 to
      // 250, with the end excluded.
      const std::size_t end = std::min(photos.size(), first + kPhotosPerPack);
      for (std::size_t i = first; i < end; ++i) {
        records::ManifestPhoto& photo = photos[i];
        const std::string& file_key = photo.*kind.file_key;
        auto bytes = platform::read_file_or_reason(work_folder / file_key);
        if (!bytes) return std::unexpected(fmt::format("{}: {}", file_key, bytes.error()));
        photo.*kind.pack_key = key;
        // The size before the append is where this file starts, so it must be read before `buffer`
        // grows. Files of 100, 101 and 102 bytes get the offsets 0, 100 and 201.
        photo.*kind.offset = buffer.size();
        photo.*kind.length = bytes->size();
        buffer += *bytes;
      }
      // Built before `name` is moved into the result below.
      fs::path path = pack_folder / name;
      if (auto ec = platform::write_file(path, buffer)) return std::unexpected(platform::error_text(ec));
      packs.push_back(PackFile{std::move(name), std::move(path)});
    }
  }
  return packs;
}

}  // namespace process
