// Each service call's requests and results against the stand-in.
#include "api/http.hpp"
#include "api/service_for_test.hpp"

namespace {

using testing_support::ServiceTest;
using testing_support::tiny_jpeg;

using Calls = ServiceTest;

TEST_F(Calls, ProjectListAndCreationSendWhatTheServiceExpects) {
  auto created = api::create_project(service.base() + "///", token, "春の式", "写真家", std::nullopt, 0, std::nullopt);
  ASSERT_TRUE(created) << created.error();
  auto req = only_request();
  EXPECT_EQ(req["target"], "/api/projects");
  EXPECT_EQ(req["headers"]["authorization"], "Bearer " + token);
  EXPECT_EQ(req["headers"]["content-type"], "application/json");
  EXPECT_EQ(req["body"],
            R"({"event_title":null,"photo_count":0,"photographer":"写真家","shot_on":null,"title":"春の式"})");
  EXPECT_FALSE(req["headers"].contains("user-agent"));

  service.clear_requests();
  ASSERT_TRUE(api::create_project(service.base(), token, "t", "p", "", 3, "2024-05-01"));
  EXPECT_EQ(only_request()["body"],
            R"({"event_title":"","photo_count":3,"photographer":"p","shot_on":"2024-05-01","title":"t"})");

  auto list = api::list_projects(service.base(), token);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].project_id, project);

  std::string other = service.sign_up_user("other@example.com");
  auto empty = api::list_projects(service.base(), other);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Another photographer's project is not theirs to read.
  EXPECT_EQ(api::get_project_detail(service.base(), other, project).error(), "撮影の詳細に失敗: Project not found");
}

TEST_F(Calls, DetailIsPassedOnUnchanged) {
  service.fault({{"path", "/api/projects/" + project}, {"status", 200}, {"body", "[1,\"x\"]"}});
  EXPECT_EQ(api::get_project_detail(service.base(), token, project).value(), json::Value::parse(R"([1,"x"])"));
  service.fault({{"path", "/api/projects/" + project}, {"status", 200}, {"body", "42"}});
  EXPECT_EQ(api::get_project_detail(service.base(), token, project).value(), json::Value(42));
  // Both faults are used up by now, so this call gets the project's real detail. The two before it
  // show that an array or a bare number is handed on without a check of its shape.
  auto detail = api::get_project_detail(service.base(), token, project);
  ASSERT_TRUE(detail);
  EXPECT_EQ((*detail)["title"], "Wedding");
}

TEST_F(Calls, TermsReadAndAgreed) {
  // Before any terms are set the call still succeeds: "set" is false and "terms" is null, so
  // callers must look at "set" and not at success.
  auto none = api::get_project_terms(service.base(), token, project).value();
  EXPECT_EQ(none["set"], false);
  EXPECT_TRUE(none["terms"].is_null());
  // A refusal carries the action's label and the service's message.
  service.fault({{"method", "POST"}, {"path", "/api/projects/" + project + "/terms/agree"}, {"status", 409},
                 {"body", {{"message", "Conflict"}}}});
  EXPECT_EQ(api::agree_project_terms(service.base(), token, project).error(), "同意に失敗: Conflict");
  json::Value terms = {{"sns_post", true}, {"tagging", false}, {"edit", "light"}, {"note", "クレジット表記"}};
  service.control("POST", "/_control/projects/" + project + "/terms", {{"terms", terms}});
  // Drops the refused attempt and the reads from the log, leaving the agreement as the only
  // request.
  service.clear_requests();
  ASSERT_TRUE(api::agree_project_terms(service.base(), token, project));
  auto req = only_request();
  EXPECT_EQ(req["method"], "POST");
  // Agreeing sends no body at all, and so no content type either; the path and the token say
  // everything.
  EXPECT_EQ(req["body_bytes"], 0);
  EXPECT_FALSE(req["headers"].contains("content-type"));
  auto read = api::get_project_terms(service.base(), token, project).value();
  EXPECT_EQ(read["agreed"], true);
  // The terms come back exactly as set, including the Japanese note, and the agreement shows up
  // beside them in "agreed".
  EXPECT_EQ(read["terms"], terms);
  // Any 2xx body is fine, it is not read.
  service.fault({{"path", "/api/projects/" + project + "/terms/agree"}, {"status", 200}, {"body", "not json"}});
  EXPECT_TRUE(api::agree_project_terms(service.base(), token, project));
}

TEST_F(Calls, DeliveriesPublicationAndIds) {
  auto client = limited_client;
  auto photo = file("a.jpg", tiny_jpeg());
  // The files hold the same picture; what separates the deliveries is the number in the path and
  // the original name.
  ASSERT_TRUE(api::upload_delivery(*client, service.base(), token, project, "0001.jpg", "a.jpg", 4, 3, photo));
  ASSERT_TRUE(api::upload_delivery(*client, service.base(), token, project, "0002.jpg", "b.jpg", 4, 3, photo));
  auto deliveries = api::list_deliveries(service.base(), token, project).value();
  ASSERT_EQ(deliveries["deliveries"].size(), 2u);
  EXPECT_EQ(deliveries["deliveries"][0]["key"], "d/0001.jpg");
  EXPECT_EQ(deliveries["upload_with_thumb"], true);
  auto items = deliveries["deliveries"].get<std::vector<json::Value>>();
  // The second argument is the set of ids to leave out. Empty, it keeps both deliveries, in list
  // order.
  auto ids = api::ids_of_items(items, {});
  ASSERT_EQ(ids.size(), 2u);

  service.clear_requests();
  auto none = api::request_publish(service.base(), token, project, {});
  ASSERT_TRUE(none) << none.error();
  // An empty list is not cut short on the client: the request goes out with an empty array and the
  // service answers that it created nothing.
  EXPECT_EQ((*none)["created"], 0);
  EXPECT_EQ(only_request()["body"], R"({"delivery_ids":[]})");

  EXPECT_EQ(api::request_publish(service.base(), token, project, {ids[0]}).value()["created"], 1);
  // Decides the one open request as the service's side would, so that the status below has an
  // outcome to show.
  service.control("POST", "/_control/projects/" + project + "/publish", {{"decision", "approved"}});
  auto status = api::publish_status(service.base(), token, project).value();
  ASSERT_EQ(status["items"].size(), 1u);
  EXPECT_EQ(status["items"][0]["status"], "approved");
  EXPECT_EQ(status["items"][0]["original_filename"], "a.jpg");
  std::set<std::string> requested = {status["items"][0]["delivery_id"].get<std::string>()};
  // The way to find what can still be requested: leave out the ids that already have a publish
  // request. The first delivery was requested, so just the second remains.
  EXPECT_EQ(api::ids_of_items(items, requested), std::vector<std::string>{ids[1]});
}

// Traced through: "a" is kept, 7 is no string, {"x":1} has no id, "s" is no object, "b" is in the
// excluded set, and the second "a" is kept again. The result is a, a: order is preserved and
// repeats are not merged.
TEST(IdsOfItems, SkipsWhatHasNoStringIdAndKeepsRepeats) {
  auto items =
      json::Value::parse(R"([{"id":"a"},{"id":7},{"x":1},"s",{"id":"b"},{"id":"a"}])").get<std::vector<json::Value>>();
  EXPECT_EQ(api::ids_of_items(items, {"b"}), (std::vector<std::string>{"a", "a"}));
}

TEST_F(Calls, SelectionFetchedByIdOrLatest) {
  // value() would fail on an error, so this shows a success that holds no selection. The same goes
  // for the typed variant on the next line.
  EXPECT_EQ(api::fetch_selection(service.base(), token, project, std::nullopt).value(), std::nullopt);
  EXPECT_EQ(api::fetch_selection_manifest(service.base(), token, project, std::nullopt).value(), std::nullopt);
  auto first = service.control(
      "POST", "/_control/projects/" + project + "/choose",
      {{"selector", "花子"},
       {"note", "よろしく"},
       {"photos", {{{"original_filename", "a.jpg"}, {"status", "keep"}, {"rating", 5}, {"comment", "最高"}}}}});
  service.control("POST", "/_control/projects/" + project + "/choose",
                  {{"selector", "太郎"}, {"photos", {{{"original_filename", "b.jpg"}, {"status", "reject"}}}}});
  // Kept so the older selection can be asked for by id after the second one has become the latest.
  std::int64_t first_id = first["selection_id"];

  service.clear_requests();
  auto latest = api::fetch_selection(service.base(), token, project, std::nullopt).value();
  ASSERT_TRUE(latest);
  EXPECT_EQ((*latest)["selector"]["name"], "太郎");
  EXPECT_EQ((*latest)["selections"].size(), 2u);
  // Without an id the query is left off entirely, and the service picks the latest.
  EXPECT_EQ(service.requests()[0]["target"], "/api/projects/" + project + "/selection");

  // Asks for the first selection although a newer one exists; its note and rating prove that the
  // id was honoured.
  auto manifest = api::fetch_selection_manifest(service.base(), token, project, first_id).value();
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->schema, "selects.selection/v1");
  EXPECT_EQ(manifest->note, "よろしく");
  ASSERT_EQ(manifest->photos.size(), 1u);
  EXPECT_EQ(manifest->photos[0].rating, 5);
  EXPECT_EQ(manifest->photos[0].comment, "最高");

  service.clear_requests();
  // Zero and negative ids are sent as given. They must not be taken for "no id", which would
  // return the latest selection instead of none.
  for (std::int64_t id : {std::int64_t{-5}, std::int64_t{0}}) {
    EXPECT_EQ(api::fetch_selection(service.base(), token, project, id).value(), std::nullopt);
  }
  auto log = service.requests();
  EXPECT_EQ(log[0]["target"], "/api/projects/" + project + "/selection?id=-5");
  EXPECT_EQ(log[1]["target"], "/api/projects/" + project + "/selection?id=0");

  // A JSON null is a selection value, not "none".
  service.fault({{"path", "/api/projects/" + project + "/selection"}, {"status", 200}, {"body", "null"}});
  // The outer optional tells whether there is a selection, and the JSON inside may itself be null.
  // Treating null as none would mix up this reply with a 404.
  auto null_value = api::fetch_selection(service.base(), token, project, std::nullopt).value();
  ASSERT_TRUE(null_value);
  EXPECT_TRUE(null_value->is_null());
}

TEST_F(Calls, SelectionThatDoesNotReadIsReported) {
  service.control("POST", "/_control/projects/" + project + "/choose",
                  {{"photos", {{{"original_filename", "a.jpg"}}}}});
  // The chosen photo was stored without a status, which the typed manifest requires. The error
  // must name that field. The untyped fetch_selection is not used here, as it hands the JSON on
  // without reading it into records.
  auto r = api::fetch_selection_manifest(service.base(), token, project, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("セレクト結果を読めません: ")) << r.error();
  EXPECT_NE(r.error().find("status"), std::string::npos) << r.error();
}

TEST_F(Calls, PacksAndManifest) {
  // The file is read before anything is sent, so a missing one gives the plain system text without
  // the upload's prefix.
  EXPECT_EQ(api::upload_pack(service.base(), token, project, "p-0001.pack", dir / "missing.pack").error(),
            "No such file or directory (os error 2)");
  // The log is not cleared first: this relies on its being empty when a test body starts.
  EXPECT_EQ(service.requests().size(), 0u);

  std::string preview = tiny_jpeg(1800, 1200), thumb = tiny_jpeg(480, 320);
  // The same preview twice in a row, so that a photo can be registered at an offset other than
  // zero and still be compared with known bytes.
  std::string pack = preview + preview;
  ASSERT_TRUE(api::upload_pack(service.base(), token, project, "p-0001.pack", file("p.pack", pack)));
  ASSERT_TRUE(api::upload_pack(service.base(), token, project, "t-0001.pack", file("t.pack", thumb)));
  EXPECT_EQ(service.requests()[0]["target"], "/api/projects/" + project + "/pack/p-0001.pack");
  EXPECT_EQ(service.requests()[0]["headers"]["content-type"], "application/octet-stream");
  EXPECT_EQ(service.control_bytes("/_control/projects/" + project + "/packs/p-0001.pack"), pack);

  records::ManifestPhoto photo{0, "a.jpg", "p/0001.jpg", "t/0001.jpg", 1800, 1200, preview.size(), thumb.size(), 99};
  // The manifest refers to packs by key, which is "pk/" and the name used for the upload.
  photo.pack_key = "pk/p-0001.pack";
  // Points at the second copy. Offset and length add up to twice the preview's size, which is
  // exactly the end of the pack, so this is the last range that fits.
  photo.pack_offset = preview.size();
  photo.pack_len = preview.size();
  photo.thumb_pack_key = "pk/t-0001.pack";
  photo.thumb_pack_offset = 0;
  photo.thumb_pack_len = thumb.size();
  records::ProjectManifest manifest{"selects.project/v1", "Wedding", "P", std::nullopt, {photo}};
  auto ok = api::register_manifest(service.base(), token, project, manifest);
  ASSERT_TRUE(ok) << ok.error();
  auto client = limited_client;
  // Fetching by photo key returns just the photo's own slice of the pack. The thumbnail on the
  // next line comes from the other pack.
  EXPECT_EQ(api::fetch_file(*client, service.base(), token, project, "p/0001.jpg").value(), preview);
  EXPECT_EQ(api::fetch_file(*client, service.base(), token, project, "t/0001.jpg").value(), thumb);

  // One byte further, the range ends one byte past the pack and the service refuses it, naming the
  // photo by position and file name.
  manifest.photos[0].pack_offset = preview.size() + 1;
  auto outside = api::register_manifest(service.base(), token, project, manifest);
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().starts_with("manifest登録に失敗: photo 0 (a.jpg) preview: range")) << outside.error();
  // Back to a valid range, the first copy, so that the width is the only thing wrong in the next
  // attempt.
  manifest.photos[0].pack_offset = 0;
  manifest.photos[0].width = 1799;
  auto wrong_size = api::register_manifest(service.base(), token, project, manifest);
  ASSERT_FALSE(wrong_size);
  // The declared width of 1799 is checked against the picture itself, and the refusal reports the
  // real size.
  EXPECT_NE(wrong_size.error().find("1800x1200"), std::string::npos) << wrong_size.error();
}

// A key is a kind, a slash and a name. The kind is compared with its case, so "DT" is refused;
// "/0001.jpg" has an empty kind, hence the text that ends after the colon; without a slash the
// shape itself is wrong. Both fetch calls share these texts.
TEST_F(Calls, FileKeysAreCheckedBeforeAnyRequest) {
  auto client = limited_client;
  struct Case {
    std::string key, expected;
  };
  const Case cases[] = {{"DT/0001.jpg", "扱えない種類です: DT"},
                        {"/0001.jpg", "扱えない種類です: "},
                        {"0001.jpg", "キーの形が違います: 0001.jpg"},
                        {"x/0001.jpg", "扱えない種類です: x"}};
  for (const auto& c : cases) {
    EXPECT_EQ(api::fetch_file(*client, service.base(), token, project, c.key).error(), c.expected);
    EXPECT_EQ(api::fetch_image(service.base(), token, project, c.key).error(), c.expected);
  }
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(Calls, FilesLockedMissingAndEncoded) {
  auto client = limited_client;
  std::string bytes = tiny_jpeg();
  ASSERT_TRUE(
      api::upload_delivery(*client, service.base(), token, project, "0007.jpg", "a.jpg", 4, 3, file("a.jpg", bytes)));
  service.clear_requests();
  EXPECT_EQ(api::fetch_file(*client, service.base(), token, project, "d/0007.jpg").value(), bytes);
  EXPECT_EQ(only_request()["target"], "/files/" + project + "/d/0007.jpg");
  // fetch_image gives the same bytes as a data URL, ready to be used as an image source.
  EXPECT_EQ(api::fetch_image(service.base(), token, project, "d/0007.jpg").value(),
            "data:image/jpeg;base64,/9j/wAARCAADAAQDAREAAhEAAxEAeHh4eHh4eHj/2Q==");

  service.control("POST", "/_control/projects/" + project + "/lock", {{"locked", true}});
  // The lock turns up as the bare signal text, without label or prefix, because callers compare
  // it.
  EXPECT_EQ(api::fetch_file(*client, service.base(), token, project, "d/0007.jpg").error(), "delivery_locked");
  EXPECT_EQ(api::fetch_image(service.base(), token, project, "d/0007.jpg").error(), "delivery_locked");
  // The lock is still on, yet a wrong token gives the login text: the sign-in is settled before
  // the lock.
  EXPECT_EQ(api::fetch_file(*client, service.base(), "wrong", project, "d/0007.jpg").error(), api::kLoginRequired);
  service.control("POST", "/_control/projects/" + project + "/lock", {{"locked", false}});

  // Only the photo was uploaded, so its thumbnail under "dt/" does not exist. The unlock above is
  // needed for this to read as a missing file and not as a locked one.
  EXPECT_EQ(api::fetch_file(*client, service.base(), token, project, "dt/0007.jpg").error(),
            "写真の取得に失敗: No such file");
  // Only the part before the first slash is checked as the kind, so a name with a further slash is
  // allowed and its slash reaches the service unencoded. An empty file is a success, not a
  // failure.
  service.fault({{"path", "/files/" + project + "/d/sub/x.jpg"}, {"status", 200}, {"body", ""}});
  EXPECT_EQ(api::fetch_file(*client, service.base(), token, project, "d/sub/x.jpg").value(), "");
  service.fault({{"path", "/files/" + project + "/d/sub/x.jpg"}, {"status", 200}, {"body", ""}});
  EXPECT_EQ(api::fetch_image(service.base(), token, project, "d/sub/x.jpg").value(), "data:image/jpeg;base64,");
}

// Callers that branch on a refusal read its status; the text stays the one
// fetch_file gives, for people.
TEST_F(Calls, FileRefusalsCarryTheirStatus) {
  auto client = api::client().value();
  ASSERT_TRUE(api::upload_delivery(*client, service.base(), token, project, "0007.jpg", "a.jpg", 4, 3,
                                   file("a.jpg", tiny_jpeg())));
  service.control("POST", "/_control/projects/" + project + "/lock", {{"locked", true}});
  // One refusal with the status and text expected for it. The token is part of the case so that a
  // wrong one can be tried.
  struct Case {
    std::string token, key;
    int status;
    std::string text;
  };
  // Status 0 marks a refusal made before any request, here for a key of the wrong shape; the other
  // rows carry the service's status. The delivery stays locked during the loop, which the 402 row
  // depends on.
  const Case cases[] = {
      {token, "d/0007.jpg", 402, "delivery_locked"},
      {"wrong", "d/0007.jpg", 401, std::string(api::kLoginRequired)},
      {token, "0007.jpg", 0, "キーの形が違います: 0007.jpg"},
  };
  for (const Case& c : cases) {
    auto refused = api::fetch_file_with_status(*client, service.base(), c.token, project, c.key);
    ASSERT_FALSE(refused) << c.key;
    EXPECT_EQ(refused.error().status, c.status) << c.text;
    EXPECT_EQ(refused.error().text, c.text);
    // Keeps the two calls in step: the plain one must give the same text that comes with the
    // status.
    EXPECT_EQ(api::fetch_file(*client, service.base(), c.token, project, c.key).error(), c.text);
  }
  service.control("POST", "/_control/projects/" + project + "/lock", {{"locked", false}});
  service.fault({{"path", "/files/" + project + "/dt/0007.jpg"}, {"status", 500}, {"body", "delivery_locked"}});
  auto failed = api::fetch_file_with_status(*client, service.base(), token, project, "dt/0007.jpg");
  ASSERT_FALSE(failed);
  // The body holds the very words of the lock signal, but the reply is a 500. Callers that go by
  // the status are not misled by such a text.
  EXPECT_EQ(failed.error().status, 500) << failed.error().text;
}

TEST_F(Calls, DeliveryUploadHeadersAndReplacement) {
  auto client = limited_client;
  auto photo = file("p.jpg", tiny_jpeg(6000, 4000));
  ASSERT_TRUE(api::upload_delivery(*client, service.base(), token, project, "0001.jpg", "写真.jpg", 6000, 4000, photo));
  auto headers = only_request()["headers"];
  // The original name travels in the header as plain UTF-8, without percent-encoding.
  EXPECT_EQ(headers["x-original-filename"], "写真.jpg");
  EXPECT_EQ(headers["x-width"], "6000");
  EXPECT_EQ(headers["x-height"], "4000");
  EXPECT_EQ(headers["content-type"], "image/jpeg");

  service.clear_requests();
  ASSERT_TRUE(api::upload_delivery_thumb(*client, service.base(), token, project, "0001.jpg", photo));
  auto thumb = only_request()["headers"];
  // Photo and thumbnail go to the same path; this header is what tells them apart. The original
  // name is left out, as it belongs to the photo.
  EXPECT_EQ(thumb["x-variant"], "thumb");
  EXPECT_FALSE(thumb.contains("x-original-filename"));
  EXPECT_EQ(api::upload_delivery_thumb(*client, service.base(), token, project, "0001.jpg", dir / "none.jpg").error(),
            "No such file or directory (os error 2)");

  // The same number again replaces the photo under it.
  auto before = api::list_deliveries(service.base(), token, project).value()["deliveries"];
  ASSERT_TRUE(
      api::upload_delivery(*client, service.base(), token, project, "0001.jpg", "tab\tname.jpg", 6000, 4000, photo));
  auto after = api::list_deliveries(service.base(), token, project).value()["deliveries"];
  ASSERT_EQ(after.size(), 1u);
  // The entry keeps its id and takes the new name, so whatever refers to the delivery by id still
  // holds. The tab in the name also shows that a tab may stand in the header, unlike a line break.
  EXPECT_EQ(after[0]["id"], before[0]["id"]);
  EXPECT_EQ(after[0]["original_filename"], "tab\tname.jpg");

  // A name with a line break cannot form the header: nothing is sent.
  service.clear_requests();
  auto broken = api::upload_delivery(*client, service.base(), token, project, "0002.jpg", "a\nb.jpg", 1, 1, photo);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("納品アップロード失敗(a\nb.jpg): error building request")) << broken.error();
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(Calls, WithThumbOutcomes) {
  auto client = limited_client;
  auto photo = file("p.jpg", tiny_jpeg());
  auto thumb = file("t.jpg", tiny_jpeg(2, 1));
  auto missing = dir / "missing.jpg";
  // Only the thumbnail's path changes between the runs; the photo and its number stay the same, so
  // each run replaces the delivery before it.
  auto send = [&](const std::filesystem::path& t) {
    return api::upload_delivery_with_thumb(*client, service.base(), token, project, "0001.jpg", "a.jpg", 4, 3, photo,
                                           t);
  };
  auto both = send(thumb);
  ASSERT_TRUE(both) << both.error();
  // Three outcomes are possible: an error means the photo was not delivered, none means that photo
  // and thumbnail both arrived, and a text means the photo is there but the thumbnail is not.
  EXPECT_EQ(*both, std::nullopt);
  auto parts = only_request()["parts"];
  ASSERT_EQ(parts.size(), 2u);
  // The photo is the first part and is named by its delivery number, not by the original name.
  EXPECT_EQ(parts[0]["filename"], "0001.jpg");
  EXPECT_EQ(parts[0]["content_type"], "image/jpeg");
  EXPECT_EQ(service.control_bytes("/_control/projects/" + project + "/deliveries/0001.jpg?variant=thumb"),
            tiny_jpeg(2, 1));

  service.clear_requests();
  auto no_thumb = send(missing);
  ASSERT_TRUE(no_thumb);
  // An unreadable thumbnail does not stop the delivery. The photo goes out alone, in a form with
  // one part, and the reason comes back as the text.
  EXPECT_EQ(*no_thumb, "納品サムネ(0001.jpg)を読めません: No such file or directory (os error 2)");
  EXPECT_EQ(only_request()["parts"].size(), 1u);

  std::string path = "/api/projects/" + project + "/delivery/0001.jpg/with-thumb";
  struct Case {
    std::string body;
    std::filesystem::path thumb;
    std::optional<std::string> expected;
  };
  // If the service says the thumbnail is there, that settles it, even when the local file could
  // not be read. If not, the local read failure comes before the service's own reason. An empty
  // body or a "thumb" that is not a boolean counts as an unreadable answer, though the photo is
  // still delivered.
  const Case cases[] = {
      {R"({"thumb":true})", missing, std::nullopt},
      {R"({"thumb":false,"thumb_error":"too small"})", thumb, "納品サムネ(0001.jpg)に失敗: too small"},
      {R"({"thumb":false,"thumb_error":"too small"})", missing,
       "納品サムネ(0001.jpg)を読めません: No such file or directory (os error 2)"},
      {"", thumb, "納品サムネ(0001.jpg)に失敗: サーバーの答えを読めません"},
      {R"({"thumb":"yes"})", thumb, "納品サムネ(0001.jpg)に失敗: サーバーの答えを読めません"},
  };
  for (const auto& c : cases) {
    service.fault({{"method", "PUT"}, {"path", path}, {"status", 200}, {"body", c.body}});
    auto r = send(c.thumb);
    ASSERT_TRUE(r) << c.body;
    EXPECT_EQ(*r, c.expected) << c.body;
  }
  service.fault({{"method", "PUT"}, {"path", path}, {"status", 500}, {"body", ""}});
  // A refusal concerns the whole upload, so it becomes an error under the photo's label and not a
  // remark about the thumbnail.
  EXPECT_EQ(send(thumb).error(), "納品アップロード(a.jpg)に失敗: HTTP 500 Internal Server Error");
  auto unreadable = api::upload_delivery_with_thumb(*client, service.base(), token, project, "0001.jpg", "a.jpg", 4, 3,
                                                    missing, thumb);
  // Without the photo there is nothing to deliver, so unlike a missing thumbnail this fails the
  // call, with the system's text alone.
  EXPECT_EQ(unreadable.error(), "No such file or directory (os error 2)");
}

}  // namespace
