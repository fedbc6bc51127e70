// Every service call's failure texts, against the stand-in with scripted faults.
#include <algorithm>
#include <chrono>
#include <functional>

#include "api/http.hpp"
#include "api/service_for_test.hpp"

namespace {

using testing_support::ServiceTest;

struct Call {
  std::string name;
  std::string method;
  std::string path;  // relative to the API base; {p} is the project id
  std::string label;
  std::string send_prefix;  // before the client's text when nothing could be sent
  std::function<std::optional<std::string>(const std::string& base, const std::string& token)> run;
};

// Adds the table and two helpers to the shared service fixture, whose token, project and client
// they use. The table is a method and not a constant because its rows need that project id and
// files written for the running test.
class CallTexts : public ServiceTest {
 protected:
  // Folds results of different value types into one shape: none for success, the text for failure.
  // Only the outer result is tested, so a call that succeeds with an empty optional, such as
  // fetch_selection finding no selection, also gives none.
  template <class R>
  static std::optional<std::string> error_of(const R& r) {
    return r ? std::nullopt : std::optional<std::string>(r.error());
  }

  // Builds the table anew on each use. The functions outlive this method, so they capture its
  // locals (project id, file paths, client, manifest) by copy; a reference capture would dangle as
  // soon as the table is returned.
  std::vector<Call> calls() {
    auto photo = file("photo.jpg", testing_support::tiny_jpeg());
    auto pack = file("p-0001.pack", "pack bytes");
    const api::ClientPtr shared = limited_client;
    std::string p = project;
    // An empty photo list is enough here: the tests that run this row either script the reply or
    // never get a request out, so the manifest's content is not judged.
    records::ProjectManifest manifest{"selects.project/v1", "t", "ph", std::nullopt, {}};
    return {
        {"list_projects", "GET", "/api/projects", "一覧取得",
         "一覧取得失敗: ", [](auto& b, auto& t) { return error_of(api::list_projects(b, t)); }},
        {"get_project_detail", "GET", "/api/projects/{p}", "撮影の詳細", "",
         [p](auto& b, auto& t) { return error_of(api::get_project_detail(b, t, p)); }},
        {"get_project_terms", "GET", "/api/projects/{p}/terms", "条件取得", "",
         [p](auto& b, auto& t) { return error_of(api::get_project_terms(b, t, p)); }},
        {"agree_project_terms", "POST", "/api/projects/{p}/terms/agree", "同意", "",
         [p](auto& b, auto& t) { return error_of(api::agree_project_terms(b, t, p)); }},
        {"publish_status", "GET", "/api/projects/{p}/publish-status", "掲載結果", "",
         [p](auto& b, auto& t) { return error_of(api::publish_status(b, t, p)); }},
        {"list_deliveries", "GET", "/api/projects/{p}/deliveries", "納品一覧", "",
         [p](auto& b, auto& t) { return error_of(api::list_deliveries(b, t, p)); }},
        {"request_publish", "POST", "/api/projects/{p}/publish-requests", "掲載依頼", "",
         [p](auto& b, auto& t) { return error_of(api::request_publish(b, t, p, {})); }},
        {"fetch_selection", "GET", "/api/projects/{p}/selection", "selection取得", "selection取得失敗: ",
         [p](auto& b, auto& t) { return error_of(api::fetch_selection(b, t, p, std::nullopt)); }},
        {"create_project", "POST", "/api/projects", "プロジェクト作成", "APIサーバーに接続できません: ",
         [](auto& b, auto& t) { return error_of(api::create_project(b, t, "T", "P", std::nullopt, 1, std::nullopt)); }},
        {"upload_pack", "PUT", "/api/projects/{p}/pack/p-0001.pack", "パックアップロード(p-0001.pack)",
         "パックアップロード失敗(p-0001.pack): ",
         [p, pack](auto& b, auto& t) { return error_of(api::upload_pack(b, t, p, "p-0001.pack", pack)); }},
        {"register_manifest", "POST", "/api/projects/{p}/manifest", "manifest登録", "manifest登録失敗: ",
         [p, manifest](auto& b, auto& t) { return error_of(api::register_manifest(b, t, p, manifest)); }},
        {"fetch_file", "GET", "/files/{p}/d/0001.jpg", "写真の取得", "",
         [p, shared](auto& b, auto& t) { return error_of(api::fetch_file(*shared, b, t, p, "d/0001.jpg")); }},
        {"fetch_image", "GET", "/files/{p}/t/0001.jpg", "写真の取得", "",
         [p](auto& b, auto& t) { return error_of(api::fetch_image(b, t, p, "t/0001.jpg")); }},
        {"upload_delivery", "PUT", "/api/projects/{p}/delivery/0001.jpg", "納品アップロード(写真.jpg)",
         "納品アップロード失敗(写真.jpg): ",
         [p, shared, photo](auto& b, auto& t) {
           // The error texts name the original file, 写真.jpg, while the request path uses the
           // delivery number, 0001.jpg. Keeping the two different shows which one a text was built
           // from.
           return error_of(api::upload_delivery(*shared, b, t, p, "0001.jpg", "写真.jpg", 4, 3, photo));
         }},
        {"upload_delivery_thumb", "PUT", "/api/projects/{p}/delivery/0001.jpg", "納品サムネ(0001.jpg)",
         "納品サムネ失敗(0001.jpg): ",
         [p, shared, photo](auto& b, auto& t) {
           // Same method and path as the row above, but this call's texts name the number
           // 0001.jpg, as it is given no original name.
           return error_of(api::upload_delivery_thumb(*shared, b, t, p, "0001.jpg", photo));
         }},
        {"upload_delivery_with_thumb", "PUT", "/api/projects/{p}/delivery/0001.jpg/with-thumb",
         "納品アップロード(写真.jpg)", "納品アップロード失敗(写真.jpg): ",
         [p, shared, photo](auto& b, auto& t) {
           // The photo doubles as its own thumbnail, so both files can be read and the only
           // failure a test sees is the one it set up.
           return error_of(
               api::upload_delivery_with_thumb(*shared, b, t, p, "0001.jpg", "写真.jpg", 4, 3, photo, photo));
         }},
    };
  }

  // Fills in the project id, so "/api/projects/{p}/terms" becomes the path a fault must match. The
  // 3 is the length of "{p}". A path without it, such as "/api/projects", comes back as it is, and
  // only the first occurrence would be replaced.
  std::string path_of(const Call& c) {
    std::string path = c.path;
    if (auto at = path.find("{p}"); at != std::string::npos) path.replace(at, 3, project);
    return path;
  }
};

TEST_F(CallTexts, RefusalsGiveLabelAndMessageOrStatus) {
  struct Fault {
    int status;
    std::string body;
    std::string content_type;
    std::string suffix;  // after "{label}に失敗: "; empty: the login text
  };
  // The rows walk through the choice of text: a string "message" wins, even an empty one; with no
  // "message" key the "error" string is used; a null message does not fall back to "error" but
  // gives the status line, as do HTML, an empty body, a JSON array and an object with neither key.
  // A status without a known name, 599, still gets a text.
  const Fault faults[] = {
      {401, R"({"message":"token expired"})", "application/json", ""},
      {500, R"({"message":"壊れました","error":"e"})", "application/json", "壊れました"},
      {500, R"({"error":"only error"})", "application/json", "only error"},
      {500, R"({"message":null,"error":"e"})", "application/json", "HTTP 500 Internal Server Error"},
      {409, R"({"message":""})", "application/json", ""},
      {503, "<html><body>down</body></html>", "text/html", "HTTP 503 Service Unavailable"},
      {503, "", "text/plain", "HTTP 503 Service Unavailable"},
      {503, R"([1,2])", "application/json", "HTTP 503 Service Unavailable"},
      {599, R"({"status":"odd"})", "application/json", "HTTP 599 <unknown status code>"},
  };
  for (const auto& call : calls()) {
    for (const auto& f : faults) {
      // Set anew for each pair of call and fault, as the method and path differ from call to call.
      service.fault({{"method", call.method},
                     {"path", path_of(call)},
                     {"status", f.status},
                     {"body", f.body},
                     {"content_type", f.content_type}});
      auto error = call.run(service.base(), token);
      ASSERT_TRUE(error) << call.name << " " << f.status;
      // The login text is chosen by status 401 and not by an empty suffix: the 409 row has an
      // empty suffix too, and there the expected text is the label and "に失敗: " with nothing after
      // it.
      std::string expected = f.status == 401 ? std::string(api::kLoginRequired) : call.label + "に失敗: " + f.suffix;
      EXPECT_EQ(*error, expected) << call.name << " " << f.body;
      // Some rows share a method and path, such as upload_delivery and upload_delivery_thumb, so a
      // fault left over from one would answer the next.
      service.clear_faults();
    }
  }
}

TEST_F(CallTexts, NothingSentGivesTheSendFailureText) {
  // A port that was just free: connection refused.
  int closed_port;
  {
    testing_support::StandIn gone;
    closed_port = gone.port();
  }
  std::string dead = "http://127.0.0.1:" + std::to_string(closed_port);
  for (const auto& call : calls()) {
    // Four ways to have no usable address: a closed port, an empty base, a base without a scheme
    // and a scheme that is not HTTP. All of them must give the call's own send prefix followed by
    // a text that begins with "error ".
    for (const std::string& base :
         {dead, std::string(""), std::string("127.0.0.1:1"), std::string("ftp://127.0.0.1")}) {
      auto error = call.run(base, token);
      ASSERT_TRUE(error) << call.name;
      EXPECT_TRUE(error->starts_with(call.send_prefix + "error ")) << call.name << ": " << *error;
    }
  }
  // A token with a line break cannot stand in a header: refused before sending.
  service.clear_requests();
  // The line break would end the authorization header and start a second one, x-injected. Each
  // call must refuse it while building the request, with its usual prefix.
  for (const auto& call : calls()) {
    auto error = call.run(service.base(), "abc\r\nx-injected: 1");
    ASSERT_TRUE(error) << call.name;
    EXPECT_TRUE(error->starts_with(call.send_prefix + "error building request")) << *error;
    // Error texts are shown and logged, so the refusal must not quote the value it refused.
    EXPECT_EQ(error->find("abc"), std::string::npos) << "the token leaked into " << *error;
  }
  // Holds only because the log was cleared just before this loop; it proves that none of the
  // refused calls reached the server.
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(CallTexts, TimeLimitCoversHeadersAndAgainTheBody) {
  // 300 ms keeps the test short, and the 1500 ms delays below are five times that, so a slow
  // machine does not blur the outcome.
  auto quick = api::client_using({std::chrono::milliseconds(300)}).value();
  const std::string path = "/files/" + project + "/d/0001.jpg";
  // Reads the fault set just before it: every step sets one fault and then fetches once, so the
  // order of the pairs matters.
  const auto fetch = [&] { return api::fetch_file(*quick, service.base(), token, project, "d/0001.jpg"); };
  const std::string bytes(64, 'x');
  // No status within the limit: the send-failure text.
  service.fault({{"path", path}, {"status", 200}, {"body", bytes}, {"headers_delay_ms", 1500}});
  auto slow = fetch();
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "error sending request: operation timed out");
  // Headers in time, then a body that stalls: the body read's text.
  service.fault({{"path", path}, {"status", 200}, {"body", bytes}, {"body_delay_ms", 1500}, {"body_split", 3}});
  auto stalled = fetch();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "error reading response body: operation timed out");
  // Headers after most of the limit, body after most of it again: fine.
  service.fault({{"path", path}, {"status", 200}, {"body", bytes}, {"headers_delay_ms", 200}, {"body_delay_ms", 200}});
  auto in_time = fetch();
  // 200 ms for the headers and 200 ms for the body make 400 ms, more than the 300 ms limit. The
  // fetch can succeed only because the limit starts again once the headers are in.
  ASSERT_TRUE(in_time) << in_time.error();
  EXPECT_EQ(*in_time, bytes);
}

// Replies whose body the call never reads end at their headers: a body that
// stalls past the whole time limit must not hold the call, nor turn into a
// read failure.
TEST_F(CallTexts, UnreadBodiesAreNotWaitedFor) {
  // One reply whose status alone decides the outcome. The call is named as in the table, and its
  // method and path are looked up there.
  struct Unread {
    std::string call;
    int status;
    std::optional<std::string> error;  // none: the call succeeds
  };
  const std::string login(api::kLoginRequired);
  // Three groups: a 401 that gives the login text, statuses with a meaning of their own (404 is
  // "no selection yet" and so a success, 402 is the locked delivery), and 200 replies to calls
  // that return nothing from the body.
  const Unread rows[] = {
      {"list_projects", 401, login},
      {"agree_project_terms", 401, login},
      {"fetch_file", 401, login},
      {"upload_delivery", 401, login},
      {"fetch_selection", 404, std::nullopt},
      {"fetch_file", 402, std::string(api::kDeliveryLocked)},
      {"agree_project_terms", 200, std::nullopt},
      {"upload_pack", 200, std::nullopt},
      {"register_manifest", 200, std::nullopt},
      {"upload_delivery", 200, std::nullopt},
      {"upload_delivery_thumb", 200, std::nullopt},
  };
  // Kept in a variable because the iterator found below points into it.
  const auto all = calls();
  for (const auto& row : rows) {
    const auto call = std::find_if(all.begin(), all.end(), [&](const Call& c) { return c.name == row.call; });
    // Stops on a name that is not in the table before the end iterator is dereferenced.
    ASSERT_NE(call, all.end()) << row.call;
    service.fault({{"method", call->method},
                   {"path", path_of(*call)},
                   {"status", row.status},
                   {"body", R"({"message":"a long explanation nobody reads"})"},
                   {"body_split", 4},
                   {"body_delay_ms", 6000}});
    const auto started = std::chrono::steady_clock::now();
    auto error = call->run(service.base(), token);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(error, row.error) << row.call << " " << row.status;
    // The bound lies well under the 6000 ms stall, so a call that waited for the body cannot pass.
    // One that gave up on the body earlier would show a read failure in the comparison above.
    EXPECT_LT(took, std::chrono::milliseconds(2000)) << row.call << " " << row.status << " waited for the body";
    service.clear_faults();
  }
  // Calls that answer by the status alone: the session check at start-up, the
  // selection as the page shows it, and whose token this is.
  const records::Session session{token, "e", "n", service.base()};
  const auto check = [&]() -> std::optional<std::string> {
    auto r = api::check_session(session);
    return r ? std::nullopt : std::optional(r.error());
  };
  // Keeps three outcomes apart: the error text, none for "no selection", and a marker text for a
  // selection. Without the marker, the 404 row could not tell an absent selection from one wrongly
  // read out of the reply.
  const auto selection = [&]() -> std::optional<std::string> {
    auto r = api::fetch_selection_reply(service.base(), token, project, std::nullopt);
    if (!r) return r.error();
    return *r ? std::optional<std::string>("a selection") : std::nullopt;
  };
  const auto me = [&]() -> std::optional<std::string> {
    auto r = api::fetch_me(service.base(), token);
    return r ? std::nullopt : std::optional(r.error());
  };
  struct ByStatus {
    std::string path;
    std::function<std::optional<std::string>()> run;
    int status;
    std::optional<std::string> error;
  };
  const std::string selection_path = "/api/projects/" + project + "/selection";
  // The session check and fetch_me ask the same path but word their failures differently, and the
  // selection texts give the status without "HTTP". The 200 row shows that the session check
  // accepts the status without decoding a body that is no user record.
  const ByStatus by_status[] = {
      {"/api/me", check, 401, "セッションの有効期限が切れています"},
      {"/api/me", check, 500, "セッション確認に失敗 (HTTP 500 Internal Server Error)"},
      {"/api/me", check, 200, std::nullopt},
      {selection_path, selection, 401, "セレクト結果の取得に失敗しました(401 Unauthorized)"},
      {selection_path, selection, 404, std::nullopt},
      {selection_path, selection, 500, "セレクト結果の取得に失敗しました(500 Internal Server Error)"},
      {"/api/me", me, 401, "ログインを確認できませんでした (HTTP 401 Unauthorized)"},
      {"/api/me", me, 500, "ログインを確認できませんでした (HTTP 500 Internal Server Error)"},
  };
  for (const auto& row : by_status) {
    service.fault({{"method", "GET"},
                   {"path", row.path},
                   {"status", row.status},
                   {"body", R"({"message":"a long explanation nobody reads"})"},
                   {"body_split", 4},
                   {"body_delay_ms", 6000}});
    const auto started = std::chrono::steady_clock::now();
    const auto error = row.run();
    // The clock is read straight after the call, before the texts are compared, so that only the
    // call is timed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000))
        << row.path << " " << row.status << " waited for the body";
    EXPECT_EQ(error, row.error) << row.path << " " << row.status;
    service.clear_faults();
  }
}

// The start of the body arrives and then the connection is dropped. On a success status this is a
// failure to read, not to decode. Only the beginning of the text is compared, since the rest
// depends on how the connection ended.
TEST_F(CallTexts, BodyThatBreaksOffIsAReadFailure) {
  service.fault({{"path", "/api/projects/" + project}, {"drop", true}, {"body_split", 10}});
  auto r = api::get_project_detail(service.base(), token, project);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("error reading response body: ")) << r.error();
  // A download passes the read failure on without a prefix of its own.
  service.fault({{"path", "/files/" + project + "/d/0001.jpg"},
                 {"status", 200},
                 {"body", std::string(64, 'x')},
                 {"drop", true},
                 {"body_split", 10}});
  auto file = api::fetch_file(*limited_client, service.base(), token, project, "d/0001.jpg");
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().starts_with("error reading response body: ")) << file.error();
  // A refusal whose body breaks off counts as having no message.
  service.fault({{"path", "/api/projects/" + project},
                 {"status", 500},
                 {"body", R"({"message":"long message"})"},
                 {"drop", true},
                 {"body_split", 5}});
  auto refused = api::get_project_detail(service.base(), token, project);
  ASSERT_FALSE(refused);
  // The cut falls inside the JSON, so no message can be read from it. The label stays and the
  // status line takes the message's place; the read failure itself is not reported.
  EXPECT_EQ(refused.error(), "撮影の詳細に失敗: HTTP 500 Internal Server Error");
}

TEST_F(CallTexts, EmptyTwoHundredFailsToDecode) {
  // 204 counts as success, so the empty body goes on to the decoder and fails there, instead of
  // being taken for a refusal or for empty terms.
  service.fault({{"path", "/api/projects/" + project + "/terms"}, {"status", 204}, {"body", ""}});
  auto r = api::get_project_terms(service.base(), token, project);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("error decoding response body: ")) << r.error();
  service.fault({{"path", "/api/projects"}, {"status", 200}, {"body", R"({"items":[]})"}});
  auto list = api::list_projects(service.base(), token);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().starts_with("error decoding response body: ")) << list.error();
  // The body is valid JSON of the wrong shape. The text must name the missing key, "projects", so
  // that a changed reply can be recognised from the message.
  EXPECT_NE(list.error().find("projects"), std::string::npos);
}

}  // namespace
