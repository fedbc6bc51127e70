// The updater over HTTP: the manifest check and the installer download through
// the platform's transport, each request bounded in time and size, the
// signature check before anything is kept, and the installer start.
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/http.hpp"
#include "platform/platform.hpp"
#include "updates/updater_internal.hpp"

namespace updates {
namespace {

constexpr const char* kUserAgent = "moravend-updater/" MORAVEND_VERSION;

struct Fetch {
  std::string url;
  const char* accept;
  platform::HttpSettings http;
};

struct Fetched {
  long status = 0;
  std::string body;
};

// The updater's texts for a fault of the transport.
std::string fault_text(const Fetch& f, const platform::HttpFault& fault) {
  if (fault.over_cap) return size_limit_text(f.http.body_cap);
  if (fault.stage == platform::HttpFault::Stage::start) return "the HTTP client could not be started";
  return fmt::format("error sending request for url ({}): {}", f.url, fault.detail);
}

// One GET with the Accept header; a body that breaks off fails it as a whole.
Result<Fetched> fetch(const Fetch& f) {
  auto client = platform::HttpClient::make(f.http);
  if (!client) return std::unexpected(fault_text(f, client.error()));
  platform::HttpRequest request;
  request.url = f.url;
  request.headers = {{"Accept", f.accept}};
  auto reply = (*client)->send(request);
  if (!reply) return std::unexpected(fault_text(f, reply.error()));
  if (reply->body_fault) return std::unexpected(fault_text(f, *reply->body_fault));
  return Fetched{reply->status, std::move(reply->body)};
}

class HttpUpdater final : public Updater {
 public:
  explicit HttpUpdater(UpdaterSettings settings) : settings_(std::move(settings)) {}

  Result<std::optional<Release>> check() override {
    if (auto ok = check_endpoint(settings_.endpoint); !ok) return std::unexpected(ok.error());
    auto current = parse_version(settings_.current_version);
    if (!current) return std::unexpected(fmt::format("invalid running version: {}", current.error()));
    platform::HttpSettings http = http_settings(settings_.manifest_cap);
    http.whole_limit = settings_.manifest_limit;
    auto reply = fetch({settings_.endpoint, "application/json", std::move(http)});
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
    platform::HttpSettings http = http_settings(settings_.installer_cap);
    http.low_speed_bytes = settings_.low_speed_bytes;
    http.low_speed_time = settings_.low_speed_time;
    auto reply = fetch({release.download_url, "application/octet-stream", std::move(http)});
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
  // What every request of the updater shares: redirects as libcurl follows
  // them, a user agent of its own, the connection limit, and a size cap.
  platform::HttpSettings http_settings(std::size_t cap) const {
    return {.redirects = platform::HttpRedirects::every_3xx,
            .max_redirects = 10,
            .connect_limit = settings_.connect_limit,
            .body_cap = cap,
            .user_agent = kUserAgent};
  }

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
