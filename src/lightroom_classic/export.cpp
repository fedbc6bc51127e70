// The export from Classic: the plug-in renders the planned photos into a
// fresh folder while this side follows its progress, passes a cancel on, and
// gives up when Classic closes or stops making progress.
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "lightroom_classic/lightroom_classic_internal.hpp"

namespace lightroom_classic {
namespace fs = std::filesystem;

std::atomic<bool> EXPORT_CANCEL{false};

namespace {

// The four files of one export, removed on every way out of its wait.
struct ExportFiles {
  fs::path done, progress, cancel, request;

  ExportFiles(const fs::path& root, const std::string& id)
      : done(answers_dir(root) / fmt::format("{}.done.json", id)),
        progress(answers_dir(root) / fmt::format("{}.progress.json", id)),
        cancel(requests_dir(root) / fmt::format("{}.cancel", id)),
        request(requests_dir(root) / fmt::format("{}.export.json", id)) {}

  void remove() const {
    for (const fs::path* p : {&done, &progress, &cancel, &request}) ::unlink(p->c_str());
  }
};

records::ProgressEvent exporting(std::uint32_t done, std::uint32_t total) { return {"exporting", done, total, ""}; }

}  // namespace

Result<ExportDone> export_photos(Host& host, const std::vector<std::string>& ids, const records::ProgressSink& sink) {
  auto root = settings_root(host);
  if (!root) return std::unexpected(std::string(kNoSettingsRoot));
  // A cancel pressed too late for an earlier export must not stop this one.
  EXPORT_CANCEL.exchange(false);

  const std::string id = new_request_id();
  json::Value request = json::Value::object();
  request["at"] = host.unix_seconds();
  request["id"] = id;
  request["kind"] = "export";
  request["uuids"] = ids;
  if (auto written = write_request(*root, fmt::format("{}.export", id), request); !written) {
    return std::unexpected(written.error());
  }
  if (auto opened = open_url(host, std::string(kDeliverUrl)); !opened) return std::unexpected(opened.error());

  const ExportFiles files(*root, id);
  const auto total = static_cast<std::uint32_t>(ids.size());
  if (sink) sink(exporting(0, total));

  using std::chrono::seconds;
  auto progress_clock = host.now();
  auto liveness_clock = progress_clock;
  std::uint32_t last_done = 0;
  std::optional<Host::Clock::time_point> cancel_time;
  for (;;) {
    if (auto done = read_export_done(files.done)) {
      files.remove();
      if (done->error)
        return std::unexpected(fmt::format("Adobe Lightroom Classic で書き出せませんでした: {}", *done->error));
      return *std::move(done);
    }
    if (auto progress = read_export_progress(files.progress); progress && progress->done != last_done) {
      progress_clock = host.now();
      last_done = progress->done;
      if (sink) sink(exporting(progress->done, progress->total));
    }
    if (EXPORT_CANCEL.load() && !cancel_time) {
      const int fd = ::open(files.cancel.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd >= 0) ::close(fd);
      cancel_time = host.now();
    }
    if (cancel_time && host.now() - *cancel_time > seconds(30)) {
      // The plug-in did not confirm the cancel; nothing was delivered either way.
      files.remove();
      ExportDone canceled;
      canceled.canceled = true;
      return canceled;
    }
    if (host.now() - liveness_clock > seconds(10)) {
      liveness_clock = host.now();
      if (!host.classic_running()) {
        files.remove();
        return std::unexpected(std::string("Adobe Lightroom Classic が閉じました。開いてから、もう一度押してください"));
      }
    }
    if (host.now() - progress_clock > seconds(600)) {
      files.remove();
      return std::unexpected(std::string(kNoAnswerRunning));
    }
    host.sleep(std::chrono::milliseconds(300));
  }
}

}  // namespace lightroom_classic
