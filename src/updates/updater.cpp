// The updater over HTTP: the manifest check and the installer download with
// libcurl, each request bounded in time and size, the signature check before
// anything is kept, and the installer start.
#include <cstdio>
#include <cstdlib>

#include <curl/curl.h>
#include <fmt/format.h>

#include "platform/platform.hpp"
#include "updates/updater_internal.hpp"

namespace updates {
namespace {

constexpr const char* kUserAgent = "moravend-updater/" MORAVEND_VERSION;

struct Fetch {
  std::string url;
  const char* accept;
  std::size_t cap;
  std::chrono::milliseconds connect_limit;
  std::chrono::milliseconds total_limit{0};  // 0: none
  std::size_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
};

struct Fetched {
  long status = 0;
  std::string body;
};

struct Sink {
  std::string* body;
  std::size_t cap;
  bool over = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->body->size() + n > sink->cap) {
    sink->over = true;
    return 0;  // aborts the transfer
  }
  sink->body->append(data, n);
  return n;
}

struct EasyCloser {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListCloser {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

Result<Fetched> fetch(const Fetch& f) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return std::unexpected(std::string("the HTTP client could not be started"));
  std::unique_ptr<CURL, EasyCloser> easy(curl_easy_init());
  if (!easy) return std::unexpected(std::string("the HTTP client could not be started"));
  CURL* c = easy.get();
  Fetched out;
  Sink sink{&out.body, f.cap};
  char error[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, ListCloser> headers(
      curl_slist_append(nullptr, fmt::format("Accept: {}", f.accept).c_str()));
  curl_easy_setopt(c, CURLOPT_URL, f.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // A Content-Length over the cap is refused before any of the body arrives.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(f.cap));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(f.connect_limit.count()));
  if (f.total_limit.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(f.total_limit.count()));
  if (f.low_speed_bytes > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(f.low_speed_bytes));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(f.low_speed_time.count()));
  }
  CURLcode rc = curl_easy_perform(c);
  if (sink.over || rc == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(size_limit_text(f.cap));
  if (rc != CURLE_OK)
    return std::unexpected(
        fmt::format("error sending request for url ({}): {}", f.url, error[0] ? error : curl_easy_strerror(rc)));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  return out;
}

class HttpUpdater final : public Updater {
 public:
  explicit HttpUpdater(UpdaterSettings settings) : settings_(std::move(settings)) {}

  Result<std::optional<Release>> check() override {
    if (auto ok = check_endpoint(settings_.endpoint); !ok) return std::unexpected(ok.error());
    auto current = parse_version(settings_.current_version);
    if (!current) return std::unexpected(fmt::format("invalid running version: {}", current.error()));
    auto reply = fetch({settings_.endpoint, "application/json", settings_.manifest_cap, settings_.connect_limit,
                        settings_.manifest_limit});
    if (!reply) return std::unexpected(reply.error());
    if (reply->status == 204) return std::optional<Release>{};
    if (reply->status < 200 || reply->status > 299)
      return std::unexpected(std::string("Could not fetch a valid release JSON from the remote"));
    auto offer = read_manifest(reply->body, platform_keys());
    if (!offer) return std::unexpected(offer.error());
    if (compare_versions(offer->version, *current) <= 0) return std::optional<Release>{};
    return std::optional<Release>(std::move(offer->release));
  }

  Result<std::string> download(const Release& release) override {
    auto reply =
        fetch({release.download_url, "application/octet-stream", settings_.installer_cap, settings_.connect_limit,
               std::chrono::milliseconds(0), settings_.low_speed_bytes, settings_.low_speed_time});
    if (!reply) return std::unexpected(reply.error());
    if (reply->status < 200 || reply->status > 299)
      return std::unexpected(fmt::format("Download request failed with status: {}", status_with_reason(reply->status)));
    // Nothing unverified leaves this function.
    if (auto ok = verify_minisign(reply->body, settings_.pubkey, release.signature); !ok)
      return std::unexpected(ok.error());
    return std::move(reply->body);
  }

  Result<void> install(const Release&, std::string bytes) override {
    auto program = installer_program(std::move(bytes), settings_.installer_cap);
    if (!program) return std::unexpected(program.error());
    std::filesystem::path temp =
        settings_.temp_folder.empty() ? platform::temp_folder() : std::filesystem::path(settings_.temp_folder);
    auto started = start_installer(temp, *program, settings_.program_args);
    if (!started) return std::unexpected(started.error());
    if (settings_.before_exit) settings_.before_exit();
    if (settings_.exit) {
      settings_.exit();
      return {};
    }
    // Detached threads may still run; nothing of theirs must be torn down
    // under them, so the process ends without static destructors.
    std::fflush(nullptr);
    std::_Exit(0);
  }

 private:
  UpdaterSettings settings_;
};

}  // namespace

UpdaterSettings built_in_settings() {
  UpdaterSettings settings;
  settings.endpoint = MORAVEND_UPDATE_ENDPOINT;
  settings.pubkey = MORAVEND_UPDATE_PUBKEY;
  // Tests and local runs point the program at a stand-in; only loopback is
  // accepted, so the environment can never send it to another server.
  if (const char* local = std::getenv("MORAVEND_UPDATE_ENDPOINT"); local && is_loopback_http(local))
    settings.endpoint = local;
  return settings;
}

std::shared_ptr<Updater> make_updater(UpdaterSettings settings) {
  return std::make_shared<HttpUpdater>(std::move(settings));
}

}  // namespace updates
