// session.json and the service's sign-in, sign-up and session check.
#include <sys/stat.h>

#include <fmt/format.h>

#include "api/api_internal.hpp"
#include "api/http.hpp"
#include "platform/platform.hpp"
#include "text/text.hpp"

namespace api {
namespace {

constexpr std::string_view kConnectFailed = "APIサーバーに接続できません: {}";
constexpr std::string_view kEmailNotVerified =
    "メールアドレスの確認がまだです。届いている確認メールのリンクを開いてから、もう一度ログインしてください。\n"
    "迷惑メールフォルダに入っていることがあります。";
constexpr std::string_view kConfirmationSent =
    "確認メールを送りました。届いたメールのリンクを開いてから、ログインしてください。\n"
    "数分たっても届かないときは、迷惑メールフォルダを見てください。";

// Saves and removals take turns under the data folder's own lock, which the
// command-line program and the desktop program take alike (the kept-folders
// registry takes it too, so no lock file lies beside the session). Where the
// file system gives no lock the two go on unguarded: the rename still keeps
// every reader from a half-written file, and the last save wins.
platform::FileLock lock_session(const std::filesystem::path& path) {
  auto lock = platform::lock_file(path.parent_path());
  return lock ? std::move(*lock) : platform::FileLock{};
}

// The session in the file, its token opened; none when there is none to read.
std::optional<records::Session> read_session_file(const std::filesystem::path& path) {
  // Never through a link and never from a FIFO, which would block every command.
  auto text = platform::read_regular_file(path);
  if (!text || !text::is_valid_utf8(*text)) return std::nullopt;
  auto session = records::parse_session(*text);
  if (!session) return std::nullopt;
  // A token that does not open (written in the clear, or under a lost key) is
  // used as stored.
  if (auto plain = platform::unprotect_token(session->token)) session->token = std::move(*plain);
  return *session;
}

// Deletes session.json only while it still holds the session that the service
// refused: a sign-in that landed during the check (the other program's, or a
// task of this one) saved a session of its own, which stays.
void forget_refused_session(const records::Session& refused) {
  auto path = session_path();
  if (!path) return;
  auto lock = lock_session(*path);
  if (read_session_file(*path) != refused) return;
  std::error_code ec;
  std::filesystem::remove(*path, ec);
}

// Replaces session.json as a whole: a unique temporary file in the data folder,
// mode 0600 since it holds the (protected) token, flushed, then renamed over
// the old file. A full disk or a kill leaves the previous session whole.
Result<void> replace_session_file(const std::filesystem::path& path, std::string_view bytes) {
  struct stat st {};
  // Something other than a plain file at the session's place (a FIFO, a
  // folder, a link planted there) is not ours to replace.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return std::unexpected(fmt::format("{}: 通常のファイルではありません", platform::path_to_text(path)));
  }
  if (auto ec = platform::replace_file(path, bytes, {.mode = 0600})) return std::unexpected(platform::error_text(ec));
  return {};
}

}  // namespace

Result<std::filesystem::path> session_path() {
  auto folder = platform::data_folder();
  if (!folder) return std::unexpected(std::string("アプリデータディレクトリを解決できません"));
  if (auto made = platform::create_private_folders(*folder); !made) return std::unexpected(made.error());
  return *folder / "session.json";
}

std::optional<records::Session> load_session() {
  auto path = session_path();
  if (!path) return std::nullopt;
  return read_session_file(*path);
}

Result<void> save_session(const records::Session& s) {
  auto path = session_path();
  if (!path) return std::unexpected(path.error());
  auto protected_token = platform::protect_token(s.token);
  if (!protected_token) return std::unexpected(protected_token.error());
  records::Session stored = s;
  stored.token = std::move(*protected_token);
  auto lock = lock_session(*path);
  return replace_session_file(*path, records::session_file_text(stored));
}

void clear_session() {
  auto path = session_path();
  if (!path) return;
  auto lock = lock_session(*path);
  std::error_code ec;
  std::filesystem::remove(*path, ec);
}

Result<records::Session> check_session(const records::Session& s) {
  auto c = auth_client();
  if (!c) return std::unexpected(c.error());
  Request req;
  req.url = trim_base(s.api_base) + "/api/me";
  req.bearer = s.token;
  // The answer is its status alone: no body, of a refusal or of a success, is
  // waited for.
  req.success_unread = true;
  req.refusal_unread = true;
  auto reply = send(**c, req);
  if (!reply) return std::unexpected(fmt::format(kConnectFailed, reply.error()));
  if (reply->status == 401) {
    forget_refused_session(s);
    return std::unexpected(std::string("セッションの有効期限が切れています"));
  }
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(fmt::format("セッション確認に失敗 (HTTP {})", status_text(reply->status)));
  return s;
}

Result<records::Session> sign_in(std::string_view api_base, std::string_view email, std::string_view password) {
  json::Value body = {{"email", std::string(email)}, {"password", std::string(password)}};
  return post_auth(api_base, "/api/auth/sign-in/email", body);
}

Result<records::Session> sign_up(std::string_view api_base, std::string_view email, std::string_view password,
                                 std::string_view name) {
  json::Value body = {{"email", std::string(email)}, {"password", std::string(password)}, {"name", std::string(name)}};
  return post_auth(api_base, "/api/auth/sign-up/email", body);
}

Result<records::Session> post_auth(std::string_view api_base, std::string_view path, const json::Value& body) {
  std::string base = trim_base(api_base);
  auto c = auth_client();
  if (!c) return std::unexpected(c.error());
  Request req;
  req.method = "POST";
  req.url = base + std::string(path);
  req.headers = {{"content-type", "application/json"}};
  req.body = json::compact(body);
  auto reply = send(**c, req);
  if (!reply) return std::unexpected(fmt::format(kConnectFailed, reply.error()));
  auto text = reply_bytes(*reply);
  if (!text) return std::unexpected(text.error());

  if (reply->status < 200 || reply->status > 299) {
    auto v = json::parse_value(*text);
    if (v && v->is_object() && v->contains("message") && (*v)["message"].is_string()) {
      std::string message = (*v)["message"];
      if (message == "Email not verified") return std::unexpected(std::string(kEmailNotVerified));
      if (message == "User already exists") return std::unexpected(std::string("このメールアドレスは登録済みです"));
      if (message == "Invalid email or password")
        return std::unexpected(std::string("メールアドレスかパスワードが違います"));
      return std::unexpected(message);
    }
    return std::unexpected(fmt::format("認証に失敗しました (HTTP {})", status_text(reply->status)));
  }

  auto auth = records::parse_auth_response(*text);
  if (!auth) return std::unexpected(fmt::format("応答を解釈できません: {}", auth.error()));
  if (!auth->token) return std::unexpected(std::string(kConfirmationSent));
  records::Session s{*auth->token, auth->user.email, auth->user.name, base};
  if (auto saved = save_session(s); !saved) return std::unexpected(saved.error());
  return s;
}

}  // namespace api
