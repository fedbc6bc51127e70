// The new shoot from start to end. Every step after the scan can fail with one
// text. The work folder lives under a lock from the compression to the end of
// the call, whatever that end is; one that a killed run left is removed by the
// next new shoot.
#include <fmt/format.h>

#include <chrono>

#include "api/api.hpp"
#include "json/json.hpp"
#include "platform/platform.hpp"
#include "process/process_internal.hpp"
#include "text/text.hpp"

namespace process {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoImages = "対応画像(JPG/PNG/WebP/HEIC/HEIF/AVIF)が見つかりませんでした";
constexpr std::string_view kManifestSchema = "selects.project/v1";

// A sink that tests false is skipped, so the steps below report without checking whether anyone
// listens.
void report(const records::ProgressSink& progress, std::string stage, std::uint32_t done, std::uint32_t total,
            std::string current) {
  if (progress) progress(records::ProgressEvent{std::move(stage), done, total, std::move(current)});
}

// The steady clock never goes back, so a change of the system time cannot make the result
// negative.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A quoted text with the escapes of the all-failed message.
void append_debug_quoted(std::string& out, std::string_view s) {
  out += '"';
  // Works on code points, not bytes: in UTF-8 the character 写 is E5 86 99, and a bytewise test for
  // 0x7f to 0x9f below would escape its last two bytes.
  const std::u32string chars = text::to_u32(text::lossy_utf8(s));
  for (char32_t c : chars) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          text::append_utf8(out, c);
        }
    }
  }
  out += '"';
}

}  // namespace

std::string debug_option(const std::optional<records::Failure>& failure) {
  if (!failure) return "None";
  std::string out = "Some((";
  append_debug_quoted(out, failure->first);
  out += ", ";
  append_debug_quoted(out, failure->second);
  out += "))";
  return out;
}

std::string all_failed_text(std::size_t rows, const std::optional<records::Failure>& first) {
  return fmt::format("全 {} 枚の圧縮に失敗しました(先頭: {})", rows, debug_option(first));
}

// The members come from json::Record<ProcessResult> in the header, so a new field of the struct
// needs an entry there too.
std::string serialize_process_result(const ProcessResult& r) { return json::compact(json::to_json(r)); }

namespace {

// Runs the steps in order and returns the text of the first one that fails. A photo that cannot be
// compressed does not end the run: it is listed in `failed`, and the others go on as long as at
// least one succeeded. The project is created only after the compression, so a folder in which
// nothing compresses creates none.
std::expected<ProcessResult, std::string> run_new_shoot(const records::ProcessOptions& options,
                                                        const records::ProgressSink& progress) {
  const auto start = std::chrono::steady_clock::now();
  report(progress, "scanning", 0, 0, "");

  auto rows = scan_folder(options.folder);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::unexpected(std::string(kNoImages));
  const auto row_count = static_cast<std::uint32_t>(rows->size());

  CompressSettings settings;
  // Only the preview follows the options; the thumbnail keeps the defaults of CompressSettings,
  // 480 pixels at quality 70.
  settings.preview_edge = options.max_edge;
  settings.preview_quality = options.quality;

  auto work = platform::start_work_folder(platform::temp_folder() / "moravend");
  if (!work) return std::unexpected(work.error());
  const fs::path work_folder = work->path();
  auto compressed = compress_all(*rows, settings, work_folder, progress);
  if (!compressed) return std::unexpected(compressed.error());
  if (compressed->photos.empty()) {
    // Stays empty when no failure was recorded, and the text then quotes None. The count in the
    // text is that of the scanned rows.
    std::optional<records::Failure> first;
    if (!compressed->failed.empty()) first = compressed->failed.front();
    return std::unexpected(all_failed_text(rows->size(), first));
  }
  const auto photo_count = static_cast<std::uint32_t>(compressed->photos.size());

  // A date given in the options wins. The guess looks at all scanned rows, including those that
  // failed to compress.
  std::optional<std::string> shot_on = options.shot_on ? options.shot_on : guess_shot_on(*rows);

  auto created = api::create_project(options.api_base, options.token, options.title, options.photographer,
                                     options.event_title, photo_count, shot_on);
  if (!created) return std::unexpected(created.error());

  // build_packs fills the pack fields of this copy, which later moves into the manifest;
  // compressed->photos stays intact for the preview sum at the end.
  std::vector<records::ManifestPhoto> packed = compressed->photos;
  auto packs = build_packs(packed, work_folder);
  if (!packs) return std::unexpected(packs.error());

  const auto pack_count = static_cast<std::uint32_t>(packs->size());
  std::uint32_t uploaded = 0;
  for (const PackFile& pack : *packs) {
    if (auto sent = api::upload_pack(options.api_base, options.token, created->project_id, pack.name, pack.path);
        !sent) {
      return std::unexpected(sent.error());
    }
    // Counted after the upload, so the number is that of finished packs: 250 photos make three
    // preview and three thumbnail packs, reported as 1 of 6 to 6 of 6.
    report(progress, "uploading", ++uploaded, pack_count, pack.name);
  }

  records::ProjectManifest manifest;
  manifest.schema = std::string(kManifestSchema);
  manifest.project_title = options.title;
  manifest.photographer = options.photographer;
  manifest.event_title = options.event_title;
  manifest.photos = std::move(packed);
  // Comes after the upload loop, so every pack that the manifest points to has been sent by then.
  if (auto registered = api::register_manifest(options.api_base, options.token, created->project_id, manifest);
      !registered) {
    return std::unexpected(registered.error());
  }

  // The uploads read the packs from this folder, so it can go only after the last of them.
  work->remove();
  // Uses the scanned rows, not the compressed photos, so failed photos count towards the total
  // here as well.
  report(progress, "done", row_count, row_count, "");

  ProcessResult result;
  result.project_id = created->project_id;
  result.code = created->code;
  result.share_url = created->share_url;
  result.photo_count = photo_count;
  result.failed = std::move(compressed->failed);
  result.total_source_bytes = compressed->total_source_bytes;
  result.total_preview_bytes = compressed->total_preview_bytes;
  // Sums the previews alone, because total_preview_bytes includes the thumbnails. The division is
  // sound since an empty photo list returned earlier: two previews of 500000 bytes together give
  // 500000 / 2 / 1024 = 244.140625.
  std::uint64_t preview_sum = 0;
  for (const auto& p : compressed->photos) preview_sum += p.preview_bytes;
  result.avg_preview_kb = static_cast<double>(preview_sum) / photo_count / 1024.0;
  result.elapsed_secs = seconds_since(start);
  return result;
}

}  // namespace

std::expected<ProcessResult, std::string> process_project(const records::ProcessOptions& options,
                                                          const records::ProgressSink& progress) {
  // Turns an unexpected fault inside the run into an ordinary error text, with its detail appended
  // when there is one.
  return platform::catch_fault_as<ProcessResult>(
      [&] { return run_new_shoot(options, progress); },
      [](std::optional<std::string_view> what) {
        return what ? fmt::format("新規撮影の処理で予期しない失敗が起きました: {}", *what)
                    : std::string("新規撮影の処理で予期しない失敗が起きました");
      });
}

}  // namespace process
