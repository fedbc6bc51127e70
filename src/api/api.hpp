// The service client: every call the programs make to the online service, the
// session store with sign-in, sign-up and session check. Every call is blocking,
// runs to its end on the calling thread and returns its result or one error
// text for the user (the one exception, "delivery_locked", is the signal text
// of a locked download). A caller that must tell outcomes apart branches on
// the HTTP status (fetch_file_with_status), never on a text. Nothing is thrown
// across this boundary.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "records/records.hpp"

namespace platform {
class HttpClient;
}  // namespace platform

namespace api {

template <class T>
using Result = json::Result<T>;

// ---- client ------------------------------------------------------------------

// A blocking HTTP client: the service calls' time limit and redirect rule plus
// shared connections, DNS and TLS sessions. Safe to use from several threads at
// once; released by its last user.
using Client = platform::HttpClient;
using ClientPtr = std::shared_ptr<const Client>;

// The client of the service calls (60 s per request, the same again for reading
// the body).
Result<ClientPtr> client();

// Two spellings of one service ("http://h/" and "http://h") compare equal and
// join with a path the same way once every trailing "/" is dropped.
std::string trim_base(std::string_view base);

// The status of a download refused while its delivery is locked.
inline constexpr int kDeliveryLockedStatus = 402;

// A failed call as a caller that branches on its outcome sees it: the HTTP
// status that refused it (0 when no reply refused it: a bad argument, a failed
// send or an unreadable body) and the text for people.
struct ServiceError {
  int status = 0;
  std::string text;
};

// ---- session store and sign-in -------------------------------------------------

// The stored session, or none for every failure (missing, unreadable, malformed,
// a link or anything but a plain file at its place).
std::optional<records::Session> load_session();
// Replaces session.json whole (0600, flushed, renamed over the old file) with the
// token protected at rest; a failed save leaves the previous file as it was, and
// anything but a plain file at its place is refused. Saves and clears of one
// process take turns.
Result<void> save_session(const records::Session& s);
// Deletes session.json; every failure is ignored.
void clear_session();
// Asks the service whether the session still holds; 401 deletes session.json.
Result<records::Session> check_session(const records::Session& s);
Result<records::Session> sign_in(std::string_view api_base, std::string_view email, std::string_view password);
Result<records::Session> sign_up(std::string_view api_base, std::string_view email, std::string_view password,
                                 std::string_view name);
// The service's reply to GET /api/me for the token (30 s client): refused
// sends and statuses give the sign-in check's own texts; nothing is stored.
Result<json::Value> fetch_me(std::string_view api_base, std::string_view token);

// ---- projects, selections, terms and publication --------------------------------

Result<std::vector<records::ProjectSummary>> list_projects(std::string_view api_base, std::string_view token);
Result<json::Value> get_project_detail(std::string_view api_base, std::string_view token, std::string_view project_id);
Result<json::Value> get_project_terms(std::string_view api_base, std::string_view token, std::string_view project_id);
Result<void> agree_project_terms(std::string_view api_base, std::string_view token, std::string_view project_id);
Result<json::Value> publish_status(std::string_view api_base, std::string_view token, std::string_view project_id);
Result<json::Value> list_deliveries(std::string_view api_base, std::string_view token, std::string_view project_id);
Result<json::Value> request_publish(std::string_view api_base, std::string_view token, std::string_view project_id,
                                    const std::vector<std::string>& delivery_ids);
// None when the service has no selection (HTTP 404).
Result<std::optional<json::Value>> fetch_selection(std::string_view api_base, std::string_view token,
                                                   std::string_view project_id,
                                                   std::optional<std::int64_t> selection_id);
Result<std::optional<records::SelectionManifest>> fetch_selection_manifest(std::string_view api_base,
                                                                           std::string_view token,
                                                                           std::string_view project_id,
                                                                           std::optional<std::int64_t> selection_id);
// The selection reply as it stands, through a 30 s client of its own: none on
// HTTP 404; any other refusal (401 included) gives
// "セレクト結果の取得に失敗しました({status})" without reading the body; send and
// decoding failures give the client's text.
Result<std::optional<json::Value>> fetch_selection_reply(std::string_view api_base, std::string_view token,
                                                         std::string_view project_id,
                                                         std::optional<std::int64_t> selection_id);
// The string "id" of each object item not in excluded, in order, repeats kept.
std::vector<std::string> ids_of_items(const std::vector<json::Value>& items, const std::set<std::string>& excluded);

// ---- new-shoot uploads ---------------------------------------------------------

Result<records::CreatedProject> create_project(std::string_view api_base, std::string_view token,
                                               std::string_view title, std::string_view photographer,
                                               const std::optional<std::string>& event_title, std::uint32_t photo_count,
                                               const std::optional<std::string>& shot_on);
// Sends the whole pack file; a file that cannot be read fails before any request.
Result<void> upload_pack(std::string_view api_base, std::string_view token, std::string_view project_id,
                         std::string_view pack, const std::filesystem::path& path);
Result<void> register_manifest(std::string_view api_base, std::string_view token, std::string_view project_id,
                               const records::ProjectManifest& manifest);

// ---- delivery uploads and files -------------------------------------------------

Result<void> upload_delivery(const Client& client, std::string_view api_base, std::string_view token,
                             std::string_view project_id, std::string_view key, std::string_view original_filename,
                             std::uint32_t width, std::uint32_t height, const std::filesystem::path& photo);
Result<void> upload_delivery_thumb(const Client& client, std::string_view api_base, std::string_view token,
                                   std::string_view project_id, std::string_view key,
                                   const std::filesystem::path& thumb);
// Sent: the value is the thumbnail problem, none when the thumbnail arrived.
// Failed: the error text.
Result<std::optional<std::string>> upload_delivery_with_thumb(const Client& client, std::string_view api_base,
                                                              std::string_view token, std::string_view project_id,
                                                              std::string_view key, std::string_view original_filename,
                                                              std::uint32_t width, std::uint32_t height,
                                                              const std::filesystem::path& photo,
                                                              const std::filesystem::path& thumb);
// The stored image's bytes; "delivery_locked" on HTTP 402.
Result<std::string> fetch_file(const Client& client, std::string_view api_base, std::string_view token,
                               std::string_view project_id, std::string_view key);
// fetch_file with the refusing status kept beside the text.
std::expected<std::string, ServiceError> fetch_file_with_status(const Client& client, std::string_view api_base,
                                                                std::string_view token, std::string_view project_id,
                                                                std::string_view key);
// JPEG bytes as "data:image/jpeg;base64,..." (standard alphabet, padded).
Result<std::string> jpeg_data_url(std::string_view bytes);
// The image as "data:image/jpeg;base64,...".
Result<std::string> fetch_image(std::string_view api_base, std::string_view token, std::string_view project_id,
                                std::string_view key);

}  // namespace api
