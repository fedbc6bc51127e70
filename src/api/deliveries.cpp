// Delivery uploads through a caller's shared client, and image downloads.
#include <fmt/format.h>

#include "api/api_internal.hpp"
#include "api/http.hpp"
#include "platform/platform.hpp"

namespace api {
namespace {

// Both values go in as they are, without escaping. A space or control character makes the URL
// invalid, and send then refuses the request and names the piece at fault.
std::string delivery_path(std::string_view project_id, std::string_view key) {
  return fmt::format("/api/projects/{}/delivery/{}", project_id, key);
}

// The headers are appended, so the caller decides what stands before them. Their order is checked
// by a test; keep it when adding one.
void add_photo_headers(Request& req, std::string_view original_filename, std::uint32_t width, std::uint32_t height) {
  req.headers.emplace_back("x-original-filename", std::string(original_filename));
  req.headers.emplace_back("x-width", std::to_string(width));
  req.headers.emplace_back("x-height", std::to_string(height));
}

}  // namespace

Result<void> upload_delivery(const Client& client, std::string_view api_base, std::string_view token,
                             std::string_view project_id, std::string_view key, std::string_view original_filename,
                             std::uint32_t width, std::uint32_t height, const std::filesystem::path& photo) {
  // The whole file is read before the request is built, so an unreadable photo fails with the
  // plain reason and nothing is sent.
  auto bytes = platform::read_file_or_reason(photo);
  if (!bytes) return std::unexpected(bytes.error());
  Request req = service_request("PUT", api_base, delivery_path(project_id, key), token);
  req.headers.emplace_back("content-type", "image/jpeg");
  add_photo_headers(req, original_filename, width, height);
  req.body = std::move(*bytes);
  // Nothing below looks at the body of a successful reply; only success or the error counts.
  req.success_unread = true;
  auto reply = exchange(client, req, fmt::format("納品アップロード失敗({}): ", original_filename),
                        fmt::format("納品アップロード({})", original_filename));
  if (!reply) return std::unexpected(reply.error());
  return {};
}

Result<void> upload_delivery_thumb(const Client& client, std::string_view api_base, std::string_view token,
                                   std::string_view project_id, std::string_view key,
                                   const std::filesystem::path& thumb) {
  auto bytes = platform::read_file_or_reason(thumb);
  if (!bytes) return std::unexpected(bytes.error());
  Request req = service_request("PUT", api_base, delivery_path(project_id, key), token);
  // The thumbnail goes to the same path as the photo, and x-variant is what tells the two apart.
  req.headers = {{"content-type", "image/jpeg"}, {"x-variant", "thumb"}};
  req.body = std::move(*bytes);
  req.success_unread = true;
  auto reply = exchange(client, req, fmt::format("納品サムネ失敗({}): ", key), fmt::format("納品サムネ({})", key));
  if (!reply) return std::unexpected(reply.error());
  return {};
}

// There are three outcomes. An error means that the upload as a whole failed; an empty optional
// means that photo and thumbnail are both in; a text means that the photo is in but the thumbnail
// is not, and says why. Callers must not treat the text as a reason to send the photo again.
Result<std::optional<std::string>> upload_delivery_with_thumb(const Client& client, std::string_view api_base,
                                                              std::string_view token, std::string_view project_id,
                                                              std::string_view key, std::string_view original_filename,
                                                              std::uint32_t width, std::uint32_t height,
                                                              const std::filesystem::path& photo,
                                                              const std::filesystem::path& thumb) {
  auto photo_bytes = platform::read_file_or_reason(photo);
  if (!photo_bytes) return std::unexpected(photo_bytes.error());
  Request req = service_request("PUT", api_base, delivery_path(project_id, key) + "/with-thumb", token);
  add_photo_headers(req, original_filename, width, height);
  req.form.push_back({"photo", std::string(key), "image/jpeg", std::move(*photo_bytes)});
  std::optional<std::string> thumb_problem;
  // A thumbnail that cannot be read does not hold back the photo: the form goes out with the photo
  // part alone and the problem is kept for the result.
  if (auto thumb_bytes = platform::read_file_or_reason(thumb)) {
    req.form.push_back({"thumb", std::string(key), "image/jpeg", std::move(*thumb_bytes)});
  } else {
    thumb_problem = fmt::format("納品サムネ({})を読めません: {}", key, thumb_bytes.error());
  }
  auto reply = exchange(client, req, fmt::format("納品アップロード失敗({}): ", original_filename),
                        fmt::format("納品アップロード({})", original_filename));
  if (!reply) return std::unexpected(reply.error());

  // The photo is in; what the reply says decides only the thumbnail's fate.
  json::Value answer = reply_json(*reply).value_or(nullptr);
  if (answer.is_object() && answer.contains("thumb") && answer["thumb"] == true) return std::nullopt;
  // The local read error comes before the server's words, because it names the actual cause.
  if (thumb_problem) return thumb_problem;
  std::string reason = "サーバーの答えを読めません";
  if (answer.is_object() && answer.contains("thumb_error") && answer["thumb_error"].is_string())
    reason = answer["thumb_error"].get<std::string>();
  // For key 0001.jpg and a thumb_error of "too big" the text is "納品サムネ(0001.jpg)に失敗: too big".
  return std::optional<std::string>(fmt::format("納品サムネ({})に失敗: {}", key, reason));
}

std::expected<std::string, ServiceError> fetch_file_with_status(const Client& client, std::string_view api_base,
                                                                std::string_view token, std::string_view project_id,
                                                                std::string_view key) {
  // Status 0 marks failures that no reply status explains: a malformed key, a transport fault or a
  // body that broke off.
  const auto failed = [](int status, std::string text) {
    return std::unexpected(ServiceError{status, std::move(text)});
  };
  // Only the first slash splits the key: "d/0001.jpg" gives kind "d" and rest "0001.jpg", and
  // further slashes stay in the rest. Bad keys are turned away before a request is made.
  auto slash = key.find('/');
  if (slash == std::string_view::npos) return failed(0, fmt::format("キーの形が違います: {}", key));
  std::string_view kind = key.substr(0, slash);
  std::string_view rest = key.substr(slash + 1);
  if (kind != "d" && kind != "p" && kind != "t" && kind != "dt")
    return failed(0, fmt::format("扱えない種類です: {}", kind));
  Request req = service_request("GET", api_base, fmt::format("/files/{}/{}/{}", project_id, kind, rest), token);
  req.unread_statuses.push_back(kDeliveryLockedStatus);  // the lock is told by the status alone
  auto reply = send(client, req);
  if (!reply) return failed(0, std::move(reply.error()));
  // The status is copied now because the reply is moved into check_response below, while its
  // failure still has to report it.
  const int status = reply->status;
  // The lock is handled ahead of the general check so that it keeps its own text.
  if (status == kDeliveryLockedStatus) return failed(status, std::string(kDeliveryLocked));
  auto checked = check_response(std::move(*reply), "写真の取得");
  if (!checked) return failed(status, std::move(checked.error()));
  auto bytes = reply_bytes(*checked);
  if (!bytes) return failed(0, std::move(bytes.error()));
  return *std::move(bytes);
}

Result<std::string> fetch_file(const Client& client, std::string_view api_base, std::string_view token,
                               std::string_view project_id, std::string_view key) {
  // This is the same fetch for callers that need only the text; the status is dropped.
  auto bytes = fetch_file_with_status(client, api_base, token, project_id, key);
  if (!bytes) return std::unexpected(std::move(bytes.error().text));
  return *std::move(bytes);
}

Result<std::string> fetch_image(std::string_view api_base, std::string_view token, std::string_view project_id,
                                std::string_view key) {
  // A new client is made for each call, with the 60-second limit. Code that loads many images
  // should share one client through fetch_file.
  auto c = client();
  if (!c) return std::unexpected(c.error());
  auto bytes = fetch_file(**c, api_base, token, project_id, key);
  if (!bytes) return std::unexpected(bytes.error());
  return jpeg_data_url(*bytes);
}

// The bytes are not checked to be a JPEG; the type is simply stated. The three bytes "abc" become
// "data:image/jpeg;base64,YWJj", so the text is about a third longer than the image.
Result<std::string> jpeg_data_url(std::string_view bytes) {
  return "data:image/jpeg;base64," + platform::to_base64(bytes);
}

}  // namespace api
