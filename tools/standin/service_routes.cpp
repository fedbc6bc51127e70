// The service's own routes: sign-in, projects, packs and manifest, terms,
// selections, publication, deliveries and files. Every route answers JSON;
// refusals carry a "message" as a real service's would.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "records/records.hpp"
#include "service.hpp"

namespace standin {
namespace {

// On failure the 400 reply is already written, so the caller just returns.
std::optional<json::Value> body_object(const httplib::Request& req, httplib::Response& res) {
  auto v = json::parse_value(req.body);
  if (!v) {
    reply_message(res, 400, "invalid JSON body: " + v.error());
    return std::nullopt;
  }
  if (!v->is_object()) {
    reply_message(res, 400, "JSON body must be an object");
    return std::nullopt;
  }
  return *v;
}

bool is_string(const json::Value& o, const char* key) { return o.contains(key) && o[key].is_string(); }
// Missing and null both pass, as opt_string reads both as none; a number or an object fails.
bool is_string_or_null(const json::Value& o, const char* key) {
  return !o.contains(key) || o[key].is_null() || o[key].is_string();
}
// Check the member with is_string_or_null first: any other type would reach the string conversion
// here.
std::optional<std::string> opt_string(const json::Value& o, const char* key) {
  if (!o.contains(key) || o[key].is_null()) return std::nullopt;
  return o[key].get<std::string>();
}
// Keeps an unset value in the reply as an explicit null, so the member is there either way.
json::Value or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }

// A stored name (pack or delivery key) is one path segment of plain characters.
bool plain_name(const std::string& s) {
  // "." and ".." are made of permitted characters, so the test below would let them through; they
  // are refused by name. A slash is outside the permitted set.
  if (s.empty() || s == "." || s == ".." || s.size() > 200) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// The whole value must be a decimal number that fits: "640" gives 640, "640px" fails because
// parsing stops before the end, and "-1" and "4294967296" fail with an error code. A missing
// header reads as an empty string and gives none.
std::optional<std::uint32_t> u32_header(const httplib::Request& req, const char* name) {
  std::string v = req.get_header_value(name);
  std::uint32_t out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return out;
}

// Checks one byte range of the manifest against the stored packs.
std::optional<std::string> check_range(const Project& p, const std::optional<std::string>& key,
                                       const std::optional<std::uint64_t>& offset,
                                       const std::optional<std::uint64_t>& len, std::string_view what,
                                       std::string_view& bytes) {
  // The result is the error text, or none on success. The output view is set on success alone, so
  // callers start with an empty one.
  if (!key || !offset || !len) return fmt::format("{}: pack key, offset and length are required", what);
  // A key may come with or without its prefix: "pk/a" and "a" both find the pack stored as "a".
  std::string name = key->starts_with("pk/") ? key->substr(3) : *key;
  auto it = p.packs.find(name);
  if (it == p.packs.end()) return fmt::format("{}: pack {} was not uploaded", what, *key);
  const std::string& pack = it->second;
  // Comparing with the space left after the offset avoids a sum that could wrap around. In a pack
  // of 100 bytes, offset 90 with length 10 fits and length 11 does not; offset 100 with length 0
  // is still accepted.
  if (*offset > pack.size() || *len > pack.size() - *offset)
    return fmt::format("{}: range {}+{} lies outside pack {} ({} bytes)", what, *offset, *len, *key, pack.size());
  // A view into the stored pack, not a copy. It holds as long as the pack is not replaced, which
  // mu_ ensures during one request.
  bytes = std::string_view(pack).substr(*offset, *len);
  return std::nullopt;
}

void reply_bytes(httplib::Response& res, const std::string& bytes) {
  res.status = 200;
  res.set_content(bytes, "image/jpeg");
}

}  // namespace

// Looks the token up in tokens_, where sign-up and sign-in put it. The scheme is matched by exact
// case, and 7 is the length of "Bearer ". A missing header reads as an empty string and ends in
// the same 401 as an unknown token.
std::optional<std::string> Service::authorize(const httplib::Request& req, httplib::Response& res) {
  std::string h = req.get_header_value("Authorization");
  if (h.starts_with("Bearer ")) {
    auto it = tokens_.find(h.substr(7));
    if (it != tokens_.end()) return it->second;
  }
  reply_message(res, 401, "Unauthorized");
  return std::nullopt;
}

// The pointer leads into projects_, whose map nodes stay in place when other projects are added,
// so it holds while mu_ is held and the project is not erased. Accounts in shared_with are not
// owners and get the 404 as well. On nullptr the reply is already written.
Project* Service::owned_project(const std::string& account, const std::string& id, httplib::Response& res) {
  auto it = projects_.find(id);
  // Another photographer's project is answered as missing, so ids do not leak.
  if (it == projects_.end() || it->second.owner != account) {
    reply_message(res, 404, "Project not found");
    return nullptr;
  }
  return &it->second;
}

// publish_requested counts every request, decided or not: three requests with one approved and one
// declined give 3, 1 and 1. The status turns to "ready" once a manifest is stored. is_owner is
// written as true, so a caller listing a shared project must change it.
json::Value Service::summary(const Project& p) const {
  std::uint32_t requested = 0, approved = 0, declined = 0;
  for (const auto& [id, item] : p.publish) {
    ++requested;
    if (item.status == "approved") ++approved;
    if (item.status == "declined") ++declined;
  }
  return {{"project_id", p.id},
          {"code", p.code},
          {"title", p.title},
          {"photographer", p.photographer},
          {"status", p.manifest ? "ready" : "uploading"},
          {"photo_count", p.photo_count},
          {"created_at", p.created_at},
          {"has_selection", !p.selections.empty()},
          {"is_owner", true},
          {"shot_on", or_null(p.shot_on)},
          {"claimed_count", p.claimed_count},
          {"delivered_count", p.deliveries.size()},
          {"publish_requested", requested},
          {"publish_approved", approved},
          {"publish_declined", declined},
          {"terms_set", p.terms.has_value()},
          {"terms_agreed", p.terms_agreed},
          {"selection_count", p.selections.size()}};
}

// The photos and the note come from s alone, while "selections" lists every selection of the
// project with its counts, so a client can pick another one by its selection_id.
json::Value Service::selection_reply(const Project& p, const Selection& s) const {
  json::Value all = json::Value::array();
  for (const auto& other : p.selections) {
    std::uint32_t keep = 0, five_star = 0;
    for (const auto& photo : other.photos) {
      // Photos are free-form JSON. Entries that are not objects are skipped, and a missing status
      // or rating reads as null, which matches neither test.
      if (!photo.is_object()) continue;
      if (photo.value("status", json::Value()) == "keep") ++keep;
      if (photo.value("rating", json::Value()) == 5) ++five_star;
    }
    all.push_back({{"selection_id", other.id},
                   {"selector", {{"name", other.selector}}},
                   {"name", other.selector},
                   {"handle", other.handle},
                   {"keep", keep},
                   {"five_star", five_star},
                   {"submitted_at", other.exported_at}});
  }
  return {{"schema", "selects.selection/v1"},
          {"project_id", p.id},
          {"project_title", p.title},
          {"photographer", p.photographer},
          {"exported_at", s.exported_at},
          {"photos", s.photos},
          {"note", or_null(s.note)},
          {"selection_id", s.id},
          {"selector", {{"name", s.selector}}},
          {"selections", all}};
}

// Runs with mu_ held. The two helpers go first and return true once they have answered; going on
// after that would overwrite their reply. They run before any authorize call here, so the release
// manifest can be fetched without signing in. What no branch takes ends in the 404.
void Service::route_service(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& seg) {
  if (account_routes(req, res, seg)) return;
  if (release_routes(req, res, seg)) return;
  const std::string& m = req.method;
  if (seg.size() == 4 && seg[0] == "api" && seg[1] == "auth" && seg[3] == "email" && m == "POST")
    return auth_routes(req, res, seg[2]);
  if (seg.size() == 2 && seg[0] == "api" && seg[1] == "me" && m == "GET") {
    auto account = authorize(req, res);
    if (!account) return;
    // Relies on each token naming a stored account, since at() throws when the e-mail is missing.
    const Account& a = accounts_.at(*account);
    return reply_json(res, 200, {{"user", {{"email", a.email}, {"name", a.name}}}});
  }
  // Sign-in is checked for the whole subtree first, so a request without a token gets 401 even
  // where the path or method would give 404 or 405.
  if (seg.size() >= 2 && seg[0] == "api" && seg[1] == "projects") {
    auto account = authorize(req, res);
    if (!account) return;
    return project_routes(req, res, *account, seg);
  }
  // Four segments are the least file_route needs, as it reads the project id, the kind and the
  // first part of the name by index.
  if (seg.size() >= 4 && seg[0] == "files" && m == "GET") {
    auto account = authorize(req, res);
    if (!account) return;
    return file_route(res, *account, seg);
  }
  reply_message(res, 404, "Not found");
}

// Takes the action from the path, so /api/auth/sign-in/email arrives with what as "sign-in". The
// body is checked before the action, so an unknown action with a bad body gets 400, not 404.
void Service::auth_routes(const httplib::Request& req, httplib::Response& res, const std::string& what) {
  auto body = body_object(req, res);
  if (!body) return;
  if (!is_string(*body, "email") || !is_string(*body, "password"))
    return reply_message(res, 400, "email and password are required");
  std::string email = (*body)["email"];
  std::string password = (*body)["password"];
  if (what == "sign-up") {
    if (!is_string(*body, "name")) return reply_message(res, 400, "name is required");
    if (email.find('@') == std::string::npos) return reply_message(res, 400, "Invalid email");
    if (password.size() < 8) return reply_message(res, 400, "Password too short");
    if (accounts_.contains(email)) return reply_message(res, 422, "User already exists");
    // With verification required, the account is stored unverified and the reply carries a null
    // token. Sign-in then answers 403 as long as the account stays unverified.
    Account a{email, password, (*body)["name"], !require_verification_};
    accounts_[email] = a;
    json::Value user = {{"email", a.email}, {"name", a.name}};
    if (!a.verified) return reply_json(res, 200, {{"token", nullptr}, {"user", user}});
    std::string token = new_token();
    tokens_[token] = email;
    return reply_json(res, 200, {{"token", token}, {"user", user}});
  }
  if (what == "sign-in") {
    // An unknown e-mail and a wrong password give the same answer. The verified test comes after
    // the password, so the 403 is seen only with the right one.
    auto it = accounts_.find(email);
    if (it == accounts_.end() || it->second.password != password)
      return reply_message(res, 401, "Invalid email or password");
    if (!it->second.verified) return reply_message(res, 403, "Email not verified");
    std::string token = new_token();
    // Adds a token beside the earlier ones, so signing in on a second device does not sign out the
    // first.
    tokens_[token] = email;
    return reply_json(res, 200, {{"token", token}, {"user", {{"email", email}, {"name", it->second.name}}}});
  }
  reply_message(res, 404, "Not found");
}

// Works from the outside in: first the list and creation, which need no project, then the
// ownership check, then the routes below one project. Each branch tests the exact segment count
// before it reads a later segment.
void Service::project_routes(const httplib::Request& req, httplib::Response& res, const std::string& account,
                             const std::vector<std::string>& seg) {
  const std::string& m = req.method;
  if (seg.size() == 2 && m == "GET") {
    json::Value list = json::Value::array();
    for (const auto& [id, p] : projects_) {
      // Ownership is tested first, so a project that is both owned and shared with the account
      // appears once, as owned.
      if (p.owner == account)
        list.push_back(summary(p));
      else if (p.shared_with.contains(account)) {
        json::Value shared = summary(p);
        shared["is_owner"] = false;
        list.push_back(std::move(shared));
      }
    }
    return reply_json(res, 200, {{"projects", list}});
  }
  if (seg.size() == 2 && m == "POST") {
    auto body = body_object(req, res);
    if (!body) return;
    const json::Value& b = *body;
    if (!is_string(b, "title") || !is_string(b, "photographer") || !is_string_or_null(b, "event_title") ||
        !is_string_or_null(b, "shot_on") || !b.contains("photo_count") || !b["photo_count"].is_number_unsigned())
      return reply_message(res, 400, "title, photographer and photo_count are required");
    if (b["title"].get<std::string>().empty()) return reply_message(res, 400, "title must not be empty");
    Project p;
    // The id and the code each take a number from the shared counter: if the counter stands at 1,
    // the project becomes prj_1 with code c000002.
    p.id = new_id("prj_");
    p.code = fmt::format("c{:06}", next_number_++);
    p.owner = account;
    p.title = b["title"];
    p.photographer = b["photographer"];
    p.event_title = opt_string(b, "event_title");
    p.shot_on = opt_string(b, "shot_on");
    p.photo_count = b["photo_count"].get<std::uint32_t>();
    p.created_at = now_rfc3339();
    // The share link is built from the Host header, so it names the address by which the client
    // reached the service.
    std::string host = req.get_header_value("Host");
    // Built before the move below, which takes the strings out of p.
    json::Value reply = {
        {"project_id", p.id}, {"code", p.code}, {"share_url", fmt::format("http://{}/e/{}", host, p.code)}};
    projects_[p.id] = std::move(p);
    return reply_json(res, 200, reply);
  }
  // GET and POST on the collection have returned by now, so two segments here mean another method.
  if (seg.size() < 3) return reply_message(res, 405, "Method not allowed");
  // Every route below works on a project the account owns; for the rest the 404 is already
  // written.
  Project* p = owned_project(account, seg[2], res);
  if (!p) return;
  // Left empty for a bare project path, so none of the named routes below can match it.
  std::string what = seg.size() >= 4 ? seg[3] : "";

  if (seg.size() == 3 && m == "GET") {
    json::Value detail = summary(*p);
    detail["event_title"] = or_null(p->event_title);
    // Before a manifest is stored the detail still carries a photo list, an empty one.
    detail["photos"] = p->manifest ? (*p->manifest)["photos"] : json::Value::array();
    add_retention(*p, detail);
    return reply_json(res, 200, detail);
  }
  if (seg.size() == 4 && what == "terms" && m == "GET") {
    return reply_json(res, 200,
                      {{"set", p->terms.has_value()},
                       {"agreed", p->terms_agreed},
                       {"terms", p->terms ? *p->terms : json::Value(nullptr)}});
  }
  if (seg.size() == 5 && what == "terms" && seg[4] == "agree" && m == "POST") {
    // A shoot whose client set no terms is agreed to as it stands: the
    // photographer's agreement is what lets delivery start. Terms set later
    // ask for it again (the control route).
    p->terms_agreed = true;
    return reply_json(res, 200, {{"agreed", true}});
  }
  if (seg.size() == 5 && what == "pack" && m == "PUT") {
    if (!plain_name(seg[4])) return reply_message(res, 400, "Invalid pack name");
    // The bytes are stored as they come, and a second upload under the name replaces the first.
    // They are looked into when the manifest arrives, so packs have to be uploaded before it.
    p->packs[seg[4]] = req.body;
    return reply_json(res, 200, {{"pack", seg[4]}, {"bytes", req.body.size()}});
  }
  if (seg.size() == 4 && what == "manifest" && m == "POST") return manifest_route(req, res, *p);
  if (seg.size() == 5 && what == "delivery" && m == "PUT") return delivery_upload(req, res, *p, seg[4], false);
  if (seg.size() == 6 && what == "delivery" && seg[5] == "with-thumb" && m == "PUT") {
    // With the combined upload switched off, the answer is the one an unknown path gets. The
    // deliveries list reports the same switch, so a client can also learn it beforehand.
    if (!upload_with_thumb_) return reply_message(res, 404, "Not found");
    return delivery_upload(req, res, *p, seg[4], true);
  }
  if (seg.size() == 4 && what == "deliveries" && m == "GET") {
    json::Value list = json::Value::array();
    for (const auto& d : p->deliveries) {
      // Stored keys carry no prefix. "d/" and "dt/" are added here and match the kinds file_route
      // tells apart, so 0001.jpg is listed as d/0001.jpg, with dt/0001.jpg once it has a thumbnail
      // and null until then.
      list.push_back({{"id", d.id},
                      {"key", "d/" + d.key},
                      {"thumb_key", d.thumb ? json::Value("dt/" + d.key) : json::Value(nullptr)},
                      {"original_filename", d.original_filename},
                      {"width", d.width},
                      {"height", d.height},
                      {"created_at", d.created_at}});
    }
    return reply_json(res, 200, {{"deliveries", list}, {"upload_with_thumb", upload_with_thumb_}});
  }
  if (seg.size() == 4 && what == "publish-requests" && m == "POST") {
    auto body = body_object(req, res);
    if (!body) return;
    // The conditional yields a temporary whose life the reference extends to the end of the block.
    // A missing member becomes null and fails the array test.
    const json::Value& ids = (*body).contains("delivery_ids") ? (*body)["delivery_ids"] : json::Value();
    if (!ids.is_array()) return reply_message(res, 400, "delivery_ids must be an array");
    // Every id is checked before one is stored, so a refused request leaves the publish map as it
    // was.
    for (const auto& id : ids) {
      if (!id.is_string()) return reply_message(res, 400, "delivery_ids must hold strings");
      bool known = std::any_of(p->deliveries.begin(), p->deliveries.end(),
                               [&](const Delivery& d) { return d.id == id.get<std::string>(); });
      if (!known) return reply_message(res, 400, "Unknown delivery: " + id.get<std::string>());
    }
    int created = 0;
    // emplace leaves an existing request alone, so asking again neither resets an approved or
    // declined status nor counts as created. The list [a, a, b] with b already requested gives 1.
    for (const auto& id : ids) created += p->publish.emplace(id.get<std::string>(), PublishItem{}).second ? 1 : 0;
    return reply_json(res, 200, {{"created", created}});
  }
  if (seg.size() == 4 && what == "publish-status" && m == "GET") {
    json::Value items = json::Value::array();
    // Walking the deliveries rather than the publish map gives the items in upload order and
    // leaves out photos nobody asked to publish.
    for (const auto& d : p->deliveries) {
      auto it = p->publish.find(d.id);
      if (it == p->publish.end()) continue;
      json::Value item = {
          {"delivery_id", d.id}, {"original_filename", d.original_filename}, {"status", it->second.status}};
      // One person's reason comes as `reason`; several people's are gathered into one text, `reasons`.
      const auto& why = it->second.reasons;
      // The reasons "blurry" and "too dark" become "blurry / too dark" in `reasons`. With no
      // reason at all, neither member is written.
      if (why.size() == 1) item["reason"] = why.front();
      if (why.size() > 1) {
        std::string all = why.front();
        for (std::size_t i = 1; i < why.size(); ++i) all += " / " + why[i];
        item["reasons"] = all;
      }
      items.push_back(std::move(item));
    }
    return reply_json(res, 200, {{"items", items}});
  }
  if (seg.size() == 4 && what == "selection" && m == "GET") {
    if (p->selections.empty()) return reply_message(res, 404, "No selection yet");
    // Without an id the last selection in the list is shown.
    const Selection* s = &p->selections.back();
    if (req.has_param("id")) {
      std::string id = req.get_param_value("id");
      // Ids are compared as text, so "7" finds number 7 while "07" or "x" finds nothing, and no
      // number has to be parsed.
      auto it = std::find_if(p->selections.begin(), p->selections.end(),
                             [&](const Selection& x) { return std::to_string(x.id) == id; });
      if (it == p->selections.end()) return reply_message(res, 404, "No such selection");
      s = &*it;
    }
    return reply_json(res, 200, selection_reply(*p, *s));
  }
  // Also reached by a known sub-path with a method it does not serve.
  reply_message(res, 404, "Not found");
}

// Checks every photo's byte ranges and images against the uploaded packs and stores the manifest
// last. The first error ends the request, and an earlier manifest then stays in force.
void Service::manifest_route(const httplib::Request& req, httplib::Response& res, Project& p) {
  auto manifest = json::from_text<records::ProjectManifest>(req.body);
  if (!manifest) return reply_message(res, 400, "Invalid manifest: " + manifest.error());
  for (const auto& photo : manifest->photos) {
    std::string_view preview, thumb;
    std::string what = fmt::format("photo {} ({})", photo.index, photo.original_filename);
    if (auto e = check_range(p, photo.pack_key, photo.pack_offset, photo.pack_len, what + " preview", preview))
      return reply_message(res, 400, *e);
    if (auto e = check_range(p, photo.thumb_pack_key, photo.thumb_pack_offset, photo.thumb_pack_len,
                             what + " thumbnail", thumb))
      return reply_message(res, 400, *e);
    // check_range has pointed preview at the bytes inside the pack; the size is read from them as
    // width, then height.
    auto size = jpeg_size(preview);
    if (!size) return reply_message(res, 400, what + ": preview is not a JPEG");
    // The stated size must match the image exactly: a 1600x1200 preview listed as 1200x1600 is
    // refused.
    if (size->first != photo.width || size->second != photo.height)
      return reply_message(res, 400,
                           fmt::format("{}: preview is {}x{}, manifest says {}x{}", what, size->first, size->second,
                                       photo.width, photo.height));
    // The thumbnail must have a readable frame header, but its size is not compared with anything.
    if (!jpeg_size(thumb)) return reply_message(res, 400, what + ": thumbnail is not a JPEG");
  }
  // The body is parsed again as plain JSON because the project detail hands out its photos member
  // in that form. The typed reading above has already accepted the same text.
  auto value = json::parse_value(req.body);
  p.manifest = *value;
  reply_json(res, 200, {{"photos", manifest->photos.size()}});
}

// Handles three kinds of upload: a thumbnail for a known photo, a photo as the raw body, and a
// photo with its thumbnail as multipart parts. Each check that can refuse comes before the first
// change to the deliveries.
void Service::delivery_upload(const httplib::Request& req, httplib::Response& res, Project& p, const std::string& key,
                              bool with_thumb) {
  if (!plain_name(key)) return reply_message(res, 400, "Invalid delivery key");
  auto existing =
      std::find_if(p.deliveries.begin(), p.deliveries.end(), [&](const Delivery& d) { return d.key == key; });

  // A thumbnail sent on its own goes to the same key with this header. Its photo must be there
  // already, so the photo is uploaded first. The id, size and time of the delivery stay as they
  // are.
  if (!with_thumb && req.get_header_value("x-variant") == "thumb") {
    if (existing == p.deliveries.end()) return reply_message(res, 404, "No photo under this key");
    if (!looks_like_jpeg(req.body)) return reply_message(res, 400, "Thumbnail is not a JPEG");
    existing->thumb = req.body;
    return reply_json(res, 200, {{"key", "dt/" + key}});
  }

  std::string filename = req.get_header_value("x-original-filename");
  auto width = u32_header(req, "x-width");
  auto height = u32_header(req, "x-height");
  // The size is taken from these headers; it is not read from the image.
  if (filename.empty() || !width || !height)
    return reply_message(res, 400, "x-original-filename, x-width and x-height are required");
  std::string photo;
  std::optional<std::string> thumb;
  // A missing or broken thumbnail does not refuse the photo. The photo is stored without one, and
  // the reply says thumb false and gives the reason.
  json::Value thumb_error = nullptr;
  if (with_thumb) {
    if (!req.has_file("photo")) return reply_message(res, 400, "The part photo is missing");
    photo = req.get_file_value("photo").content;
    if (!req.has_file("thumb"))
      thumb_error = "The part thumb is missing";
    else if (!looks_like_jpeg(req.get_file_value("thumb").content))
      thumb_error = "Thumbnail is not a JPEG";
    else
      thumb = req.get_file_value("thumb").content;
  } else {
    photo = req.body;
  }
  // Tested before the list is touched, so a refused replacement leaves the earlier photo in place.
  if (!looks_like_jpeg(photo)) return reply_message(res, 400, "Photo is not a JPEG");

  // A new upload under a known key replaces that photo and keeps its number.
  Delivery* d = nullptr;
  if (existing != p.deliveries.end()) {
    // The iterator is still good because nothing has been added to the vector since the search.
    d = &*existing;
  } else {
    p.deliveries.push_back(Delivery{new_id("dlv_"), key});
    // Taken after push_back, which may move the elements and invalidate earlier pointers.
    d = &p.deliveries.back();
  }
  d->original_filename = filename;
  d->width = *width;
  d->height = *height;
  d->created_at = now_rfc3339();
  d->photo = std::move(photo);
  // Set even when empty, so replacing a photo by a plain upload drops its old thumbnail until a
  // new one is sent.
  d->thumb = std::move(thumb);
  json::Value reply = {{"id", d->id}, {"key", "d/" + key}};
  // Only the combined upload reports on the thumbnail; a plain one leaves both members out.
  if (with_thumb) {
    reply["thumb"] = d->thumb.has_value();
    reply["thumb_error"] = thumb_error;
  }
  reply_json(res, 200, reply);
}

// Serves paths such as /files/prj_1/d/0001.jpg. Delivered photos come from the delivery list,
// while previews and thumbnails of the shoot are cut out of the packs through the manifest.
void Service::file_route(httplib::Response& res, const std::string& account, const std::vector<std::string>& seg) {
  Project* p = owned_project(account, seg[1], res);
  if (!p) return;
  const std::string& kind = seg[2];
  std::string rest = seg[3];
  // Joins the remaining segments again, so a name like a/b can be compared as a whole.
  for (std::size_t i = 4; i < seg.size(); ++i) rest += "/" + seg[i];
  if (kind == "d" || kind == "dt") {
    // The lock is tested before the name, so an unknown file also gets 402 while it is on. The
    // previews below are not affected.
    if (p->delivery_locked) return reply_message(res, 402, "Delivery is locked");
    for (const auto& d : p->deliveries) {
      if (d.key != rest) continue;
      if (kind == "d") return reply_bytes(res, d.photo);
      // A photo without a thumbnail falls through to the 404, as no other delivery has the same
      // key.
      if (d.thumb) return reply_bytes(res, *d.thumb);
    }
    return reply_message(res, 404, "No such file");
  }
  if ((kind == "p" || kind == "t") && p->manifest) {
    // Used without a test, so whatever is stored as the manifest must still read as a
    // ProjectManifest; manifest_route stores it only after that has worked.
    auto manifest = json::from_value<records::ProjectManifest>(*p->manifest);
    for (const auto& photo : manifest->photos) {
      bool preview = kind == "p";
      // Keys in the manifest include the kind, so they are compared with the joined form, such as
      // p/0001.jpg.
      if ((preview ? photo.preview_key : photo.thumb_key) != kind + "/" + rest) continue;
      std::string_view bytes;
      if (preview)
        check_range(*p, photo.pack_key, photo.pack_offset, photo.pack_len, "", bytes);
      else
        check_range(*p, photo.thumb_pack_key, photo.thumb_pack_offset, photo.thumb_pack_len, "", bytes);
      // The view is copied into a string of its own because reply_bytes takes one.
      return reply_bytes(res, std::string(bytes));
    }
  }
  // Reached by an unknown kind or name, and by previews asked for before a manifest is stored.
  reply_message(res, 404, "No such file");
}

}  // namespace standin
