// The control API under /_control/: the client's side of the service (choosing,
// approving, locking), read-back of what was stored, and scripted faults.
// It has no authentication: the stand-in only ever listens on loopback for tests.
#include <fmt/format.h>

#include "service.hpp"

namespace standin {
namespace {

// Lets tests drive and inspect the service's in-memory state: accounts, settings, recorded
// requests, upload counters, scripted faults and projects. A request is first offered to three
// narrower route groups, and the first to return true ends the handling. Otherwise the body is
// parsed here and the second path segment picks the area, with the method and, for projects, the
// id and action narrowing it further. Each matching branch replies and returns; exceptions from
// reading the body become a 400, and whatever matches nothing reaches the closing 404.
json::Value parse_body(const httplib::Request& req) {
  if (req.body.empty()) return json::Value::object();
  auto v = json::parse_value(req.body);
  return v && v->is_object() ? *v : json::Value();
}

// Absent and null fields give the fallback, but a value of the wrong type throws, which
// route_control turns into a 400. Callers name T explicitly where the fallback is a string
// literal, since it would otherwise be deduced as a pointer.
template <class T>
T get_or(const json::Value& o, const char* key, T fallback) {
  if (!o.contains(key) || o[key].is_null()) return fallback;
  return o[key].get<T>();
}

}  // namespace

void Service::route_control(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& seg) {
  // These groups run before the body check below, so each applies its own rules to a malformed
  // body.
  if (account_routes(req, res, seg)) return;
  if (client_side_routes(req, res, seg)) return;
  if (release_routes(req, res, seg)) return;
  json::Value b = parse_body(req);
  // Null stands for invalid JSON as well as for non-objects. An empty body was already turned into
  // {}, so a plain GET or DELETE passes.
  if (b.is_null()) return reply_message(res, 400, "control bodies are JSON objects");
  const std::string& m = req.method;
  std::string what = seg.size() >= 2 ? seg[1] : "";
  // A missing required field or a wrong type throws from here on. Nothing is rolled back, so a
  // branch should read its input before it changes state.
  try {
    if (what == "accounts" && m == "POST") {
      std::string email = b.at("email");
      if (accounts_.contains(email)) return reply_message(res, 409, "User already exists");
      Account a{email, get_or<std::string>(b, "password", "password-123"),
                get_or<std::string>(b, "name", "Photographer"), get_or<bool>(b, "verified", true)};
      accounts_[email] = a;
      json::Value token = nullptr;
      // An unverified account is created without a session, and its reply carries a null token.
      if (a.verified) {
        std::string t = new_token();
        tokens_[t] = email;
        token = t;
      }
      return reply_json(res, 200, {{"email", email}, {"token", token}});
    }
    if (what == "verify" && m == "POST") {
      auto it = accounts_.find(b.at("email").get<std::string>());
      if (it == accounts_.end()) return reply_message(res, 404, "No such account");
      it->second.verified = true;
      return reply_json(res, 200, {{"verified", true}});
    }
    if (what == "settings") {
      if (m == "POST") {
        // The current value is the fallback, so a POST may send just the setting it wants to
        // change.
        require_verification_ = get_or<bool>(b, "require_verification", require_verification_);
        upload_with_thumb_ = get_or<bool>(b, "upload_with_thumb", upload_with_thumb_);
      }
      return reply_json(res, 200,
                        {{"require_verification", require_verification_}, {"upload_with_thumb", upload_with_thumb_}});
    }
    if (what == "requests") {
      if (m == "DELETE") requests_ = json::Value::array();
      return reply_json(res, 200, requests_);
    }
    if (what == "uploads") {
      // uploads_in_flight_ is not reset, so the reply can show a peak of 0 beside a nonzero
      // in_flight.
      if (m == "DELETE") max_uploads_in_flight_ = uploads_total_ = 0;
      return reply_json(
          res, 200,
          {{"max_in_flight", max_uploads_in_flight_}, {"in_flight", uploads_in_flight_}, {"total", uploads_total_}});
    }
    if (what == "faults") {
      if (m == "DELETE") faults_.clear();
      if (m == "POST") {
        // Filled in completely before it is stored, so a request with a bad field adds no fault.
        // Only path is required; the defaults are method "*", an exact match and times 1.
        Fault f;
        f.method = get_or<std::string>(b, "method", "*");
        f.path = b.at("path");
        f.prefix = get_or<std::string>(b, "match", "exact") == "prefix";
        if (b.contains("status")) f.status = b["status"].get<int>();
        // A string is used as it stands, which lets a test script a body that is not JSON: "oops"
        // gives oops without quotes. Other values are serialized compactly.
        if (b.contains("body"))
          f.body = b["body"].is_string() ? b["body"].get<std::string>() : json::compact(b["body"]);
        f.content_type = get_or<std::string>(b, "content_type", f.content_type);
        if (b.contains("location")) f.location = b["location"].get<std::string>();
        f.headers_delay_ms = get_or<int>(b, "headers_delay_ms", 0);
        f.body_delay_ms = get_or<int>(b, "body_delay_ms", 0);
        if (b.contains("body_split")) f.body_split = b["body_split"].get<std::size_t>();
        f.drop = get_or<bool>(b, "drop", false);
        f.times = get_or<int>(b, "times", 1);
        faults_.push_back(f);
      }
      return reply_json(res, 200, {{"faults", faults_.size()}});
    }
    if (what == "projects" && seg.size() == 2 && m == "GET") {
      json::Value list = json::Value::array();
      for (const auto& [id, p] : projects_)
        list.push_back({{"project_id", id}, {"owner", p.owner}, {"title", p.title}});
      return reply_json(res, 200, list);
    }
    // The id is resolved once for all actions, so an unknown project gives 404 before the action
    // or method is looked at.
    if (what == "projects" && seg.size() >= 3) {
      auto it = projects_.find(seg[2]);
      if (it == projects_.end()) return reply_message(res, 404, "Project not found");
      Project& p = it->second;
      std::string action = seg.size() >= 4 ? seg[3] : "";
      if (action.empty() && m == "GET") {
        // The summary lists sizes instead of contents; the packs and deliveries actions below
        // return the bytes themselves.
        json::Value packs = json::Value::object();
        for (const auto& [name, bytes] : p.packs) packs[name] = bytes.size();
        json::Value deliveries = json::Value::array();
        for (const auto& d : p.deliveries) {
          // A null thumb_bytes means there is no thumbnail, while 0 would mean an empty one.
          deliveries.push_back({{"id", d.id},
                                {"key", d.key},
                                {"original_filename", d.original_filename},
                                {"width", d.width},
                                {"height", d.height},
                                {"photo_bytes", d.photo.size()},
                                {"thumb_bytes", d.thumb ? json::Value(d.thumb->size()) : json::Value(nullptr)}});
        }
        json::Value publish = json::Value::object();
        for (const auto& [id, item] : p.publish) publish[id] = {{"status", item.status}, {"reasons", item.reasons}};
        return reply_json(res, 200,
                          {{"project_id", p.id},
                           {"owner", p.owner},
                           {"title", p.title},
                           {"photographer", p.photographer},
                           {"event_title", p.event_title ? json::Value(*p.event_title) : json::Value(nullptr)},
                           {"shot_on", p.shot_on ? json::Value(*p.shot_on) : json::Value(nullptr)},
                           {"photo_count", p.photo_count},
                           {"packs", packs},
                           {"manifest", p.manifest ? *p.manifest : json::Value(nullptr)},
                           {"deliveries", deliveries},
                           {"publish", publish},
                           {"delivery_locked", p.delivery_locked},
                           {"terms_agreed", p.terms_agreed}});
      }
      if (action == "packs" && seg.size() == 5 && m == "GET") {
        auto pack = p.packs.find(seg[4]);
        if (pack == p.packs.end()) return reply_message(res, 404, "No such pack");
        res.status = 200;
        return res.set_content(pack->second, "application/octet-stream");
      }
      if (action == "deliveries" && seg.size() == 5 && m == "GET") {
        for (const auto& d : p.deliveries) {
          // The last path segment is matched against the delivery's key, not its id.
          if (d.key != seg[4]) continue;
          bool thumb = req.get_param_value("variant") == "thumb";
          // A missing thumbnail ends in the 404 rather than falling back to the full photo.
          if (thumb && !d.thumb) break;
          res.status = 200;
          return res.set_content(thumb ? *d.thumb : d.photo, "image/jpeg");
        }
        return reply_message(res, 404, "No such delivery");
      }
      if (action == "choose" && m == "POST") {
        std::string selector = get_or<std::string>(b, "selector", "Client");
        // The selector name identifies a selection: choosing again under the same name overwrites
        // the earlier one and keeps its id, and a new name takes the next number.
        Selection* s = nullptr;
        for (auto& x : p.selections)
          if (x.selector == selector) s = &x;
        if (!s) {
          p.selections.push_back(Selection{next_number_++, selector});
          // Taken after push_back, so it points at the stored element and not at the temporary.
          s = &p.selections.back();
        }
        // Not carried over from an earlier choice: if the request omits it, selection 7 goes back
        // to "client-7".
        s->handle = get_or<std::string>(b, "handle", fmt::format("client-{}", s->id));
        // Set before the photos are read, because those without a selected_at copy this time.
        s->exported_at = now_rfc3339();
        s->note =
            b.contains("note") && b["note"].is_string() ? std::optional(b["note"].get<std::string>()) : std::nullopt;
        // The new list replaces the old one, so a request without photos empties the selection.
        s->photos = json::Value::array();
        for (auto photo : get_or<json::Value>(b, "photos", json::Value::array())) {
          // Defaults are filled in only for objects; other entries are stored unchanged.
          if (photo.is_object()) {
            if (!photo.contains("selected_at")) photo["selected_at"] = s->exported_at;
            if (!photo.contains("selector_id")) photo["selector_id"] = fmt::format("selector-{}", s->id);
            if (!photo.contains("rating")) photo["rating"] = nullptr;
          }
          s->photos.push_back(photo);
        }
        return reply_json(res, 200, {{"selection_id", s->id}});
      }
      if (action == "publish" && m == "POST") {
        std::string decision = get_or<std::string>(b, "decision", "approved");
        json::Value reasons = get_or<json::Value>(b, "reasons", json::Value::array());
        int changed = 0;
        for (auto& [id, item] : p.publish) {
          // Without delivery_ids the decision applies to each publish item. With it, only listed
          // ids change, unknown ids are ignored and an empty list changes nothing.
          if (b.contains("delivery_ids")) {
            bool listed = false;
            for (const auto& x : b["delivery_ids"]) listed = listed || x == id;
            if (!listed) continue;
          }
          item.status = decision;
          // Replaces earlier reasons, so a decision sent without any clears them.
          item.reasons = reasons.get<std::vector<std::string>>();
          // Counts the items written, even where the status was already the same.
          ++changed;
        }
        return reply_json(res, 200, {{"changed", changed}});
      }
      if (action == "lock" && m == "POST") {
        // A POST with no body locks; unlocking needs "locked": false.
        p.delivery_locked = get_or<bool>(b, "locked", true);
        return reply_json(res, 200, {{"locked", p.delivery_locked}});
      }
      if (action == "terms" && m == "POST") {
        // Missing and null terms both remove the current ones.
        if (b.contains("terms") && !b["terms"].is_null())
          p.terms = b["terms"];
        else
          p.terms.reset();
        // Agreement belongs to the previous terms, so setting or removing them clears it.
        p.terms_agreed = false;
        return reply_json(res, 200, {{"set", p.terms.has_value()}});
      }
    }
  } catch (const std::exception& e) {
    return reply_message(res, 400, fmt::format("bad control request: {}", e.what()));
  }
  // Also reached by a known name with an unsupported method, such as GET on accounts, and by an
  // unknown project action.
  reply_message(res, 404, "No such control route");
}

}  // namespace standin
