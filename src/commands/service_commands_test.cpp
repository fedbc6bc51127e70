// The project, terms, selection and publication commands against the stand-in
// service, called as the UI calls them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "api/http.hpp"
#include "api/service_for_test.hpp"
#include "commands/handlers.hpp"

namespace commands {
namespace {

using testing_support::tiny_jpeg;

// The answer expected wherever a command reports a wrong token in the common way.
const Answer kLogin = std::unexpected(std::string("ログインが必要です(セッションが切れました)"));

class ServiceCommands : public testing_support::ServiceTest {
 protected:
  Answer run(std::string_view name, json::Value args) { return call(name, std::move(args), app); }
  // The suffix adds trailing slashes to apiBase, to show that they do not end up in the request
  // path.
  json::Value project_args(std::string base_suffix = "") {
    return {{"apiBase", service.base() + base_suffix}, {"token", token}, {"projectId", project}};
  }
  // Works on a copy of args. A key in more replaces the whole value under that key, nested objects
  // included; keys are never merged or removed.
  json::Value with(json::Value args, const json::Value& more) {
    for (auto it = more.begin(); it != more.end(); ++it) args[it.key()] = it.value();
    return args;
  }
  // The paths requested since the last clear_requests, in the order of the service's log.
  std::vector<std::string> logged_targets() {
    std::vector<std::string> out;
    for (const auto& r : service.requests()) out.push_back(r["target"].get<std::string>());
    return out;
  }
  // Uploads n deliveries named {i}.jpg; their ids in delivery order.
  std::vector<std::string> deliver(int n, std::string_view name_format = "{}.jpg") {
    auto client = api::client().value();
    auto photo = file("d.jpg", tiny_jpeg());
    // Eight lanes, so that hundreds of deliveries take well under a second.
    std::vector<std::thread> lanes;
    // The lanes only count their failures in this atomic; the expectation is checked once on the
    // calling thread after the joins.
    std::atomic<int> failed{0};
    for (int lane = 0; lane < 8; ++lane)
      lanes.emplace_back([&, lane] {
        // Lane k takes k+1, k+9, k+17 and so on: with n = 20, lane 2 uploads 3, 11 and 19. Each
        // number falls to exactly one lane, and with n below 8 the last lanes do nothing.
        for (int i = 1 + lane; i <= n; i += 8) {
          // Number 7 is stored as 0007.jpg and carries the name 7.jpg. The name format is a
          // runtime value, so fmt needs to be told not to check it at compile time.
          if (!api::upload_delivery(*client, service.base(), token, project, fmt::format("{:04}.jpg", i),
                                    fmt::format(fmt::runtime(name_format), i), 4, 3, photo))
            ++failed;
        }
      });
    // The lanes refer to locals of this function, so they must end before it goes on.
    for (auto& t : lanes) t.join();
    EXPECT_EQ(failed.load(), 0);
    std::vector<std::string> ids;
    // The ids come from the list rather than from the uploads, because the lanes finish in no
    // fixed order.
    const json::Value listed = api::list_deliveries(service.base(), token, project).value();
    for (const auto& d : listed["deliveries"]) ids.push_back(d["id"]);
    // Removes the uploads and the listing from the log, so that a test sees only the requests of
    // its own commands.
    service.clear_requests();
    return ids;
  }

  HeadlessApp app;
};

// ---- projects and terms -----------------------------------------------------------

TEST_F(ServiceCommands, ArgumentProblemsRejectBeforeAnyRequest) {
  // The key is the argument the message must name, the cause its last part.
  struct Case {
    std::string command;
    json::Value args;
    std::string key, cause;
  };
  const json::Value base = project_args();
  // Each row spoils one argument of an otherwise usable call. Null and absent differ for a
  // required string: a null token is a type error, an absent key is missing. Optional arguments
  // accept null, so the first import_selection row gets past manifestJson and selectionId and
  // fails on opts. Arguments given as an array have no members, so apiBase counts as missing.
  const std::vector<Case> cases = {
      {"get_project_detail", with(base, {{"projectId", 1}}), "projectId",
       "invalid type: integer `1`, expected a string"},
      {"fetch_image", base, "key", "command fetch_image missing required key key"},
      {"get_project_terms", with(base, {{"token", nullptr}}), "token", "invalid type: null, expected a string"},
      {"agree_project_terms", with(base, {{"apiBase", false}}), "apiBase",
       "invalid type: boolean `false`, expected a string"},
      {"publish_status", json::Value::array(), "apiBase", "command publish_status missing required key apiBase"},
      {"request_publish", with(base, {{"deliveryIds", {"a", 2}}}), "deliveryIds",
       "invalid type: integer `2`, expected a string"},
      {"request_publish", base, "deliveryIds", "command request_publish missing required key deliveryIds"},
      {"export_approved", with(base, {{"originalsFolder", "/x"}, {"destFolder", 3}}), "destFolder",
       "invalid type: integer `3`, expected a string"},
      {"fetch_selection_manifest", with(base, {{"selectionId", 1.5}}), "selectionId",
       "invalid type: floating point `1.5`, expected i64"},
      {"import_selection", with(base, {{"manifestJson", nullptr}, {"selectionId", nullptr}}), "opts",
       "command import_selection missing required key opts"},
      {"import_selection", with(base, {{"manifestJson", 5}}), "manifestJson",
       "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.command, c.args),
              Answer(std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", c.key, c.command, c.cause))))
        << c.command;
  }
  // The log is not cleared between the rows, so this one check covers them all.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ServiceCommands, ListProjectsWritesEveryMemberWithItsDefault) {
  // The two slashes after the base must vanish: the target checked below is /api/projects with a
  // single slash.
  auto listed = run("list_projects", {{"apiBase", service.base() + "//"}, {"token", token}});
  ASSERT_TRUE(listed) << listed.error();
  auto list = json::parse_value(*listed).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["title"], "Wedding");
  EXPECT_EQ(logged_targets(), std::vector<std::string>{"/api/projects"});

  // The members a project needs, except is_owner, which is left out so that the replies below can
  // add it or lack it. There is no trailing comma; whatever follows brings its own.
  const std::string required =
      R"("project_id":"p1","code":"c","title":"t","photographer":"ph","status":"open","photo_count":3,)"
      R"("created_at":"2024-05-01T00:00:00Z","has_selection":false)";
  // A fault answers for the service on that path, once unless "times" says otherwise, so later
  // calls reach the real routes again.
  service.fault({{"path", "/api/projects"},
                 {"status", 200},
                 {"body", "{\"projects\":[{" + required + R"(,"is_owner":true,"extra":1}]})"}});
  // The members come out in a fixed order, not sorted. The unknown "extra" is dropped, and each
  // absent optional member is written with its default: null, 0 or false.
  EXPECT_EQ(run("list_projects", {{"apiBase", service.base()}, {"token", token}}),
            Answer("[{" + required +
                   R"(,"is_owner":true,"shot_on":null,"claimed_count":0,"delivered_count":0,)"
                   R"("publish_requested":0,"publish_approved":0,"publish_declined":0,"terms_set":false,)"
                   R"("terms_agreed":false,"selection_count":0}])"));

  // Without is_owner the whole list is refused; that member has no default.
  service.fault({{"path", "/api/projects"}, {"status", 200}, {"body", "{\"projects\":[{" + required + "}]}"}});
  auto refused = run("list_projects", {{"apiBase", service.base()}, {"token", token}});
  ASSERT_FALSE(refused);
  // Only the start of the message and the member's name are compared, as the rest is the decoder's
  // wording.
  EXPECT_TRUE(refused.error().starts_with("error decoding response body: ")) << refused.error();
  EXPECT_NE(refused.error().find("is_owner"), std::string::npos) << refused.error();

  service.fault({{"path", "/api/projects"}, {"status", 200}, {"body", R"({"projects":[]})"}});
  EXPECT_EQ(run("list_projects", {{"apiBase", service.base()}, {"token", token}}), Answer("[]"));
  EXPECT_EQ(run("list_projects", {{"apiBase", service.base()}, {"token", "wrong"}}), kLogin);

  // Clears the requests made above, so that the empty log proves the missing token was noticed
  // before sending.
  service.clear_requests();
  EXPECT_EQ(
      run("list_projects", {{"apiBase", service.base()}}),
      Answer(std::unexpected(std::string(
          "invalid args `token` for command `list_projects`: command list_projects missing required key token"))));
  EXPECT_TRUE(service.requests().empty());
  // Port 1 on the local machine is expected to have no listener, so the connection itself fails.
  // The reason after the prefix depends on the platform and is not compared.
  auto unreachable = run("list_projects", {{"apiBase", "http://127.0.0.1:1"}, {"token", token}});
  EXPECT_TRUE(unreachable.error().starts_with("一覧取得失敗: ")) << unreachable.error();
}

TEST_F(ServiceCommands, ProjectDetailAndTermsPassTheReplyOnSorted) {
  // The keys arrive as z before a and c before b; the answer has them sorted at both levels, with
  // the values untouched.
  service.fault({{"path", "/api/projects/" + project}, {"status", 200}, {"body", R"({"z":1,"a":{"c":2,"b":[3]}})"}});
  EXPECT_EQ(run("get_project_detail", project_args()), Answer(R"({"a":{"b":[3],"c":2},"z":1})"));
  // Another project id is another path, which the fault does not cover, so this message is the
  // service's own, behind the command's prefix.
  EXPECT_EQ(run("get_project_detail", with(project_args(), {{"projectId", "nope"}})),
            Answer(std::unexpected(std::string("撮影の詳細に失敗: Project not found"))));

  auto terms = run("get_project_terms", project_args("/"));
  EXPECT_EQ(terms, Answer(R"({"agreed":false,"set":false,"terms":null})"));
  // With an empty body there is no message to quote, and the HTTP status takes its place.
  service.fault({{"path", "/api/projects/" + project + "/terms"}, {"status", 404}, {"body", ""}});
  EXPECT_EQ(run("get_project_terms", project_args()),
            Answer(std::unexpected(std::string("条件取得に失敗: HTTP 404 Not Found"))));

  // Terms have to exist before they can be agreed to. Agreeing twice then gives null both times:
  // repeating it is not an error.
  service.control("POST", "/_control/projects/" + project + "/terms",
                  {{"terms", {{"sns_post", true}, {"tagging", false}, {"edit", false}, {"note", "メモ"}}}});
  EXPECT_EQ(run("agree_project_terms", project_args()), Answer("null"));
  EXPECT_EQ(run("agree_project_terms", project_args()), Answer("null"));
  // The earlier fault is used up, so this is the stored state: agreed has turned true and the note
  // comes back unchanged.
  EXPECT_EQ(
      run("get_project_terms", project_args()),
      Answer(R"({"agreed":true,"set":true,"terms":{"edit":false,"note":"メモ","sns_post":true,"tagging":false}})"));
  EXPECT_EQ(run("agree_project_terms", with(project_args(), {{"token", "x"}})), kLogin);
}

TEST_F(ServiceCommands, FetchImageKeys) {
  // Leaves exactly one stored image, 0001.jpg, which the first row below fetches.
  deliver(1);
  struct Case {
    std::string key;
    std::optional<std::string> target;  // none: nothing sent
    std::string error;                  // empty: a data URL
  };
  // The part before the first slash decides. d and dt are accepted kinds, so those keys are
  // requested even where no such file exists, and a further slash in the rest is passed on. A key
  // without a slash and the kind x are turned down before anything is sent.
  const std::vector<Case> cases = {
      {"d/0001.jpg", "/files/" + project + "/d/0001.jpg", ""},
      {"dt/0003.jpg", "/files/" + project + "/dt/0003.jpg", "写真の取得に失敗: "},
      {"d/sub/0003.jpg", "/files/" + project + "/d/sub/0003.jpg", "写真の取得に失敗: "},
      {"abc", std::nullopt, "キーの形が違います: abc"},
      {"x/0001.jpg", std::nullopt, "扱えない種類です: x"},
  };
  for (const auto& c : cases) {
    // Cleared for each row, since the log must hold exactly that row's request or none.
    service.clear_requests();
    auto answer = run("fetch_image", with(project_args(), {{"key", c.key}}));
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << c.key << ": " << answer.error();
      // The image comes back as the data URL of the very bytes uploaded, written as a JSON string.
      EXPECT_EQ(*answer, string_result_to_json(api::jpeg_data_url(tiny_jpeg()).value()));
    } else {
      ASSERT_FALSE(answer) << c.key;
      EXPECT_TRUE(answer.error().starts_with(c.error)) << c.key << ": " << answer.error();
    }
    // Checked for failing rows too: it tells a refusal by the service from one made before
    // sending.
    EXPECT_EQ(logged_targets(), c.target ? std::vector<std::string>{*c.target} : std::vector<std::string>{}) << c.key;
  }
  // Locking the project makes the key that worked above fail. The answer is the bare code
  // delivery_locked, without the prefix other fetch failures carry.
  service.control("POST", "/_control/projects/" + project + "/lock", {{"locked", true}});
  EXPECT_EQ(run("fetch_image", with(project_args(), {{"key", "d/0001.jpg"}})),
            Answer(std::unexpected(std::string("delivery_locked"))));
}

// ---- selections ----------------------------------------------------------------------

TEST(SelectionStatus, CountsAndPassThrough) {
  // Both parameters are JSON text pasted into the manifest, so a note must bring its own quotes
  // and a missing one is the word null.
  auto manifest_of = [](const std::string& photos, const std::string& note) {
    return records::selection_manifest_from_value(
               json::parse_value(R"({"schema":"s","project_id":"p","photos":)" + photos + ",\"note\":" + note + "}")
                   .value())
        .value();
  };
  struct Case {
    std::string label, photos, note, reply, expected;
  };
  const std::string photos = R"([{"original_filename":"a","status":"keep","rating":5,"comment":" x "},)"
                             R"({"original_filename":"b","status":"Keep","rating":null,"comment":" \u3000\n"},)"
                             R"({"original_filename":"c","status":"reject","rating":5},)"
                             R"({"original_filename":"d","status":"reject","rating":4,"comment":""},)"
                             R"({"original_filename":"e","status":"maybe","comment":"ok"}])";
  // The second and first rows show the difference between selections given as null, which stays
  // null, and selections absent, which becomes []. The note keeps its outer spaces. Objects inside
  // the passed members are written with sorted keys.
  const std::vector<Case> cases = {
      {"no photos, members absent", "[]", "null", "{}",
       R"({"comments":0,"five_star":0,"keep":0,"note":null,"reject":0,"selection_id":null,"selections":[],"selector":null,"total":0})"},
      {"counts", photos, "\" 手元で \"", R"({"selection_id":7,"selector":{"name":"A"},"selections":null})",
       R"({"comments":2,"five_star":2,"keep":1,"note":" 手元で ","reject":2,"selection_id":7,"selections":null,"selector":{"name":"A"},"total":5})"},
      {"reply not an object", "[]", "null", "[1]",
       R"({"comments":0,"five_star":0,"keep":0,"note":null,"reject":0,"selection_id":null,"selections":[],"selector":null,"total":0})"},
      {"present nulls stay null", "[]", "null", R"({"selection_id":null,"selector":null,"selections":[{"z":1,"a":2}]})",
       R"({"comments":0,"five_star":0,"keep":0,"note":null,"reject":0,"selection_id":null,"selections":[{"a":2,"z":1}],"selector":null,"total":0})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::compact(selection_status(json::parse_value(c.reply).value(), manifest_of(c.photos, c.note))),
              c.expected)
        << c.label;
  }
}

TEST_F(ServiceCommands, SelectionStatusAndManifestFromTheService) {
  // A null selectionId means that none is asked for, so no id is sent.
  json::Value args = with(project_args(), {{"selectionId", nullptr}});
  EXPECT_EQ(run("fetch_selection_status", args), Answer("null"));
  EXPECT_EQ(run("fetch_selection_manifest", args), Answer("null"));
  // Before the client has chosen, the two fetches above succeed with null while the import fails,
  // as it cannot go on without a manifest.
  EXPECT_EQ(run("import_selection",
                with(args, {{"manifestJson", nullptr},
                            {"opts", {{"originals_folder", dir.path().string()}, {"prefer_raw", false}}}})),
            Answer(std::unexpected(std::string("セレクト結果はまだ届いていません"))));

  // The photographer's side only reads selections, so the client's choice is made through the
  // control route. The second photo's comment is a single wide space and must not be counted.
  service.control("POST", "/_control/projects/" + project + "/choose",
                  {{"selector", "花子"},
                   {"handle", "hanako"},
                   {"note", "よろしく"},
                   {"photos",
                    {{{"original_filename", "a.jpg"}, {"status", "keep"}, {"rating", 5}},
                     {{"original_filename", "b.jpg"}, {"status", "reject"}, {"comment", "\u3000"}}}}});
  auto status = run("fetch_selection_status", args);
  ASSERT_TRUE(status) << status.error();
  auto s = json::parse_value(*status).value();
  EXPECT_EQ(s["keep"], 1);
  EXPECT_EQ(s["reject"], 1);
  EXPECT_EQ(s["comments"], 0);
  EXPECT_EQ(s["note"], "よろしく");
  EXPECT_EQ(s["selector"]["name"], "花子");
  // One submission gives one entry. The entry's own counts come from the service, while those
  // checked above were counted by selection_status.
  ASSERT_EQ(s["selections"].size(), 1u);
  const auto& entry = s["selections"][0];
  EXPECT_EQ(entry["selection_id"], s["selection_id"]);
  EXPECT_EQ(entry["name"], "花子");
  EXPECT_EQ(entry["handle"], "hanako");
  EXPECT_EQ(entry["keep"], 1);
  EXPECT_EQ(entry["five_star"], 1);
  EXPECT_TRUE(entry["submitted_at"].is_string());

  // The slashes after the base are there for the target check below, which expects the same path
  // from each request.
  auto manifest = run("fetch_selection_manifest", with(project_args("//"), {{"selectionId", nullptr}}));
  ASSERT_TRUE(manifest) << manifest.error();
  // The first value() unwraps the result, the second the optional, which is filled because a
  // selection now exists.
  auto raw = api::fetch_selection(service.base(), token, project, std::nullopt).value().value();
  // Equal to the service's reply in compact form, so no member was lost or changed on the way.
  EXPECT_EQ(*manifest, json::compact(raw));
  // The exact comparison also shows that no query is added when the id is null.
  for (const auto& target : logged_targets()) EXPECT_EQ(target, "/api/projects/" + project + "/selection");

  // A reply that is no selection: the status refuses it, the manifest passes it on.
  const std::string odd = R"({"schema":"s","project_id":"p","photos":[{"original_filename":"a","rating":300}]})";
  // Set for two uses, one for each of the commands that follow.
  service.fault({{"path", "/api/projects/" + project + "/selection"}, {"status", 200}, {"body", odd}, {"times", 2}});
  auto refused = run("fetch_selection_status", args);
  EXPECT_TRUE(refused.error().starts_with("セレクト結果を読めません: ")) << refused.error();
  EXPECT_EQ(run("fetch_selection_manifest", args), Answer(json::compact(json::parse_value(odd).value())));

  // Refusals: the status speaks as every service call, the manifest has its own text.
  EXPECT_EQ(run("fetch_selection_status", with(args, {{"token", "x"}})), kLogin);
  // The same wrong token as above, but this command reports the HTTP status instead of the login
  // text.
  EXPECT_EQ(run("fetch_selection_manifest", with(args, {{"token", "x"}})),
            Answer(std::unexpected(std::string("セレクト結果の取得に失敗しました(401 Unauthorized)"))));
  // Both commands get the same 500 reply: the status quotes the message in the body, the manifest
  // ignores the body and names the HTTP status.
  service.fault({{"path", "/api/projects/" + project + "/selection"},
                 {"status", 500},
                 {"body", R"({"message":"m"})"},
                 {"times", 2}});
  EXPECT_EQ(run("fetch_selection_status", args), Answer(std::unexpected(std::string("selection取得に失敗: m"))));
  EXPECT_EQ(run("fetch_selection_manifest", args),
            Answer(std::unexpected(std::string("セレクト結果の取得に失敗しました(500 Internal Server Error)"))));
}

TEST_F(ServiceCommands, SelectionIdsAreSentAsGiven) {
  // 0 and -3 must be sent like any other number. Treating 0 as "no id" would silently ask for a
  // different selection.
  for (std::int64_t id : {0, -3, 12}) {
    for (std::string command : {"fetch_selection_status", "fetch_selection_manifest"}) {
      service.clear_requests();
      // No selection has any of these ids, and an unknown id is answered with null, not with an
      // error.
      EXPECT_EQ(run(command, with(project_args(), {{"selectionId", id}})), Answer("null")) << command;
      EXPECT_EQ(logged_targets(),
                std::vector<std::string>{fmt::format("/api/projects/{}/selection?id={}", project, id)})
          << command;
    }
  }
  service.clear_requests();
  // A number inside a string is not converted; it is refused before any request.
  EXPECT_EQ(run("fetch_selection_status", with(project_args(), {{"selectionId", "7"}})),
            Answer(std::unexpected(std::string("invalid args `selectionId` for command `fetch_selection_status`: "
                                               "invalid type: string \"7\", expected i64"))));
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(ServiceCommands, ImportOfAGivenManifestSendsNothing) {
  testing_support::write_file(dir / "originals" / "a.jpg", tiny_jpeg());
  const std::string manifest =
      R"({"schema":"selects.selection/v1","project_id":"pid","photos":[{"original_filename":"a.jpg","status":"keep","rating":3}]})";
  // Empty strings pass the argument check, which looks at the type only. They would be useless for
  // a request, so a success shows that none was needed.
  json::Value args = {{"apiBase", ""},
                      {"token", ""},
                      {"projectId", ""},
                      {"selectionId", nullptr},
                      {"opts", {{"originals_folder", (dir / "originals").string()}, {"prefer_raw", false}}}};
  // Whitespace after the JSON text is accepted; the " x" further down is not.
  auto imported = run("import_selection", with(args, {{"manifestJson", manifest + " \n\t\r\n"}}));
  ASSERT_TRUE(imported) << imported.error();
  auto result = json::parse_value(*imported).value();
  // The folder is created beside the originals folder and takes its suffix from the manifest's
  // project_id, pid, not from the empty projectId argument.
  EXPECT_EQ(result["dest"], (dir / "moravend_selected_pid").string());
  EXPECT_EQ(result["copied"], 1);
  // Photos marked keep go into a subfolder of that name.
  EXPECT_TRUE(std::filesystem::exists(dir / "moravend_selected_pid" / "keep" / "a.jpg"));

  auto junk = run("import_selection", with(args, {{"manifestJson", manifest + " x"}}));
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().starts_with("manifestを読めません: ")) << junk.error();
  // The message also has to say where the text went wrong.
  EXPECT_NE(junk.error().find("line 1"), std::string::npos) << junk.error();

  // The new opts replaces the earlier object as a whole, so originals_folder is gone even though
  // args had it.
  auto no_opts = run("import_selection", with(args, {{"manifestJson", manifest}, {"opts", {{"prefer_raw", true}}}}));
  EXPECT_EQ(no_opts, Answer(std::unexpected(std::string("invalid args `opts` for command `import_selection`: "
                                                        "missing field `originals_folder` in struct ImportOptions"))));
  EXPECT_TRUE(service.requests().empty());
}

// ---- publication -----------------------------------------------------------------------

TEST(UnrequestedDeliveries, OnlyStringIdsCount) {
  auto v = [](const char* text) { return json::parse_value(text).value(); };
  struct Case {
    std::string label;
    json::Value deliveries, status;
    std::vector<std::string> expected;
  };
  // An id counts only if it is a string. In the second row the number 1 is no delivery, and the
  // number 1 among the items does not cancel the string "1". The first row keeps the order and the
  // repeated b, dropping only c. Members of the wrong type act as empty lists.
  const std::vector<Case> cases = {
      {"order and repeats",
       v(R"({"deliveries":[{"id":"b"},{"id":"a"},{"id":"b"},{"id":"c"}]})"),
       v(R"({"items":[{"delivery_id":"c"}]})"),
       {"b", "a", "b"}},
      {"numbers ignored on both sides",
       v(R"({"deliveries":[{"id":1},{"id":"1"},{"x":"y"},"z"]})"),
       v(R"({"items":[{"delivery_id":1},{"delivery_id":null},5]})"),
       {"1"}},
      {"no items", v(R"({"deliveries":[{"id":"a"}]})"), v(R"({"items":"x"})"), {"a"}},
      {"no deliveries", v(R"({"items":[]})"), v("{}"), {}},
      {"replies not objects", v("[]"), v("null"), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(unrequested_delivery_ids(c.deliveries, c.status), c.expected) << c.label;
}

TEST_F(ServiceCommands, RequestPublishSendsBatchesOfAHundred) {
  // 250 is chosen to give two full batches and a partial one: 100, 100 and 50.
  auto ids = deliver(250);
  ASSERT_EQ(ids.size(), 250u);
  // An empty list stands for each delivery not yet requested. The answer adds up what the batches
  // created: 100 + 100 + 50 = 250.
  EXPECT_EQ(run("request_publish", with(project_args(), {{"deliveryIds", json::Value::array()}})),
            Answer(R"({"created":250})"));
  std::vector<std::vector<std::string>> batches;
  for (const auto& r : service.requests()) {
    // Finding those deliveries takes GET requests, which are in the same log and are skipped here.
    if (r["method"] != "POST") continue;
    batches.push_back(json::parse_value(r["body"].get<std::string>()).value()["delivery_ids"]);
  }
  ASSERT_EQ(batches.size(), 3u);
  // The batches follow the list's order without gaps or overlaps.
  EXPECT_EQ(batches[0], std::vector<std::string>(ids.begin(), ids.begin() + 100));
  EXPECT_EQ(batches[1], std::vector<std::string>(ids.begin() + 100, ids.begin() + 200));
  EXPECT_EQ(batches[2], std::vector<std::string>(ids.begin() + 200, ids.end()));

  // Every delivery asked about: nothing left, nothing sent.
  service.clear_requests();
  EXPECT_EQ(run("request_publish", with(project_args(), {{"deliveryIds", json::Value::array()}})),
            Answer(std::unexpected(std::string("送っていない写真はありません"))));
  // Reading the list and the status is still needed to find that out, so the log is not empty, but
  // it may hold no POST.
  for (const auto& r : service.requests()) EXPECT_EQ(r["method"], "GET");
}

TEST_F(ServiceCommands, ARefusedBatchEndsTheRequest) {
  auto ids = deliver(3);
  // Given ids are sent as they are; the second batch holds an id the service refuses.
  std::vector<std::string> given(100, ids[0]);
  // The first 100 entries fill batch one. "unknown" and 99 entries make up batch two, and the last
  // 10 form batch three, so each batch can be recognised by its id.
  given.push_back("unknown");
  given.insert(given.end(), 99, ids[1]);
  given.insert(given.end(), 10, ids[2]);
  auto answer = run("request_publish", with(project_args(), {{"deliveryIds", given}}));
  EXPECT_EQ(answer, Answer(std::unexpected(std::string("掲載依頼に失敗: Unknown delivery: unknown"))));
  auto targets = logged_targets();
  EXPECT_EQ(targets.size(), 2u) << "neither list nor status asked, the third batch never sent";
  auto stored = service.control("GET", "/_control/projects/" + project);
  // What an earlier batch stored stays stored: the error does not undo the first batch, and the id
  // of the third never arrived.
  EXPECT_TRUE(stored["publish"].contains(ids[0]));
  EXPECT_FALSE(stored["publish"].contains(ids[2]));

  // An empty body has no message to quote, so the HTTP status is named instead.
  service.fault({{"path", "/api/projects/" + project + "/publish-requests"}, {"status", 409}, {"body", ""}});
  EXPECT_EQ(run("request_publish", with(project_args(), {{"deliveryIds", {"x"}}})),
            Answer(std::unexpected(std::string("掲載依頼に失敗: HTTP 409 Conflict"))));

  // Negative, fractional, absent, textual or without an object around it: a count that is not a
  // whole number from 0 up is taken as 0, and the request still succeeds.
  for (const char* created : {R"({"created":-1})", R"({"created":2.5})", R"({})", R"({"created":"3"})", "[]"}) {
    service.fault({{"path", "/api/projects/" + project + "/publish-requests"}, {"status", 200}, {"body", created}});
    EXPECT_EQ(run("request_publish", with(project_args(), {{"deliveryIds", {"x"}}})), Answer(R"({"created":0})"))
        << created;
  }
}

TEST_F(ServiceCommands, ExportApprovedCopiesTheApprovedOriginals) {
  // A destFolder of spaces counts as not given, so the export picks its own folder, checked as
  // dest below.
  json::Value args = with(project_args(), {{"originalsFolder", (dir / "originals").string()}, {"destFolder", " "}});
  // Two originals share the stem 1, so a delivery named 1.jpg matches both. 3.jpg is there to be
  // left alone, as no delivery has that name.
  testing_support::write_file(dir / "originals" / "1.png", "png");
  testing_support::write_file(dir / "originals" / "1.jpg", "jpeg");
  testing_support::write_file(dir / "originals" / "3.jpg", "other");

  // Creates 1.jpg and 2.jpg. There is no original for 2.jpg, which makes it the missing one.
  deliver(2);
  // Two deliveries of the same original.
  auto client = api::client().value();
  // Stored as 0003.jpg but named 1.jpg. Originals are matched by the name, otherwise 3.jpg would
  // be copied.
  ASSERT_TRUE(api::upload_delivery(*client, service.base(), token, project, "0003.jpg", "1.jpg", 4, 3,
                                   file("x.jpg", tiny_jpeg())));
  service.clear_requests();
  // Deliveries alone are not enough: nothing has been requested or approved yet.
  EXPECT_EQ(run("export_approved", args), Answer(std::unexpected(std::string("掲載OKの写真はまだありません"))));

  // Requests all three deliveries first, so that the control call after it has requests to
  // approve.
  ASSERT_TRUE(run("request_publish", with(project_args(), {{"deliveryIds", json::Value::array()}})));
  service.control("POST", "/_control/projects/" + project + "/publish", {{"decision", "approved"}});
  auto exported = run("export_approved", args);
  ASSERT_TRUE(exported) << exported.error();
  const auto dest = dir / ("moravend_ok_" + project);
  // keep_total is 3 for the three approved deliveries. copied is 2, for 1.png and 1.jpg, because
  // the second delivery of 1.jpg does not copy them again. The doubled braces are fmt's escape for
  // single ones.
  EXPECT_EQ(*exported, fmt::format(R"({{"dest":{},"keep_total":3,"copied":2,"five_star":0,"missing":["2.jpg"],)"
                                   R"("csv_path":"","comments":0,"raw_copied":0}})",
                                   string_result_to_json(dest.string())));
  // The contents are compared to show that each file kept its own bytes.
  EXPECT_EQ(testing_support::read_file(dest / "1.png"), "png");
  EXPECT_EQ(testing_support::read_file(dest / "1.jpg"), "jpeg");
  EXPECT_FALSE(std::filesystem::exists(dest / "3.jpg"));

  // The approvals still stand here, so the absent folder is the only cause of the failure.
  EXPECT_EQ(run("export_approved", with(args, {{"originalsFolder", (dir / "none").string()}})),
            Answer(std::unexpected("元フォルダが見つかりません: " + (dir / "none").string())));
  EXPECT_EQ(run("publish_status", with(project_args(), {{"token", "x"}})), kLogin);
}

}  // namespace
}  // namespace commands
