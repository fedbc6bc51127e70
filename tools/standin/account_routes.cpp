// The web page's own sign-in helpers: the device-code sign-in (the device
// authorization grant of RFC 8628, answered with its error codes) and the
// password-reset request, with control routes that play the phone's side.
//   POST /api/auth/device/code {client_id}
//   POST /api/auth/device/token {grant_type, device_code, client_id}
//   POST /api/auth/request-password-reset {email, redirectTo}
//   POST /_control/device {user_code, email} | {user_code, deny: true} | {interval?, expires_in?}
//   POST /_control/apple {email}: the address was registered through Apple (no password to reset)
#include <chrono>
#include <random>
#include <set>

#include <fmt/format.h>

#include "service.hpp"

namespace standin {

// Runs a device-code sign-in and a password-reset request from memory, with control routes that
// decide the outcome. Issuing a code stores a pending grant, the control route marks it approved
// or denied, and the next token poll reports that outcome and removes the grant; an approval also
// records a new token in tokens_. The grants and their settings live in one DeviceGrants shared by
// these routes. A true return means a reply was written, while false leaves the response untouched
// so the caller can try other routes.
struct Service::DeviceGrants {
  struct Grant {
    std::string user_code;
    std::chrono::steady_clock::time_point expires;
    std::string approved_email;  // empty while pending
    bool denied = false;
  };
  // Keyed by the code the client polls with. The control route knows just the user code, so it
  // scans the values instead.
  std::map<std::string, Grant> by_device_code;
  std::set<std::string> apple_accounts;
  int interval = 5;
  // Read when a code is issued, so changing it through the control route leaves grants already
  // handed out with their old deadline.
  int expires_in = 600;
};

namespace {

constexpr const char* kClientId = "moravend-desktop";
constexpr const char* kGrantType = "urn:ietf:params:oauth:grant-type:device_code";

// Unparsable JSON and non-object bodies both become null, which string_field reads as having no
// fields; such a request then fails on its first required field.
json::Value object_body(const httplib::Request& req) {
  auto v = json::parse_value(req.body);
  return v && v->is_object() ? *v : json::Value();
}

// Missing, non-string and empty values all come back as "", so callers need one emptiness test.
std::string string_field(const json::Value& o, const char* key) {
  return o.is_object() && o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : std::string();
}

void oauth_error(httplib::Response& res, std::string_view error, std::string_view description = {}) {
  json::Value body = {{"error", std::string(error)}};
  if (!description.empty()) body["error_description"] = std::string(description);
  reply_json(res, 400, body);
}

// Eight characters without vowels or look-alikes, as RFC 8628 suggests for
// codes that people type.
std::string new_user_code() {
  // Twenty letters drawn eight times give 20^8, about 25.6 billion codes, so two waiting grants
  // are very unlikely to share one.
  static constexpr std::string_view kAlphabet = "BCDFGHJKLMNPQRSTVWXZ";
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 8; ++i) out += kAlphabet[rd() % kAlphabet.size()];
  return out;
}

}  // namespace

bool Service::account_routes(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& seg) {
  if (req.method != "POST") return false;
  // Created on the first POST and then kept, so grants and control settings carry over between
  // requests.
  if (!device_) device_ = std::make_shared<DeviceGrants>();
  DeviceGrants& d = *device_;
  const json::Value b = object_body(req);
  const auto now = std::chrono::steady_clock::now();

  // The four-iterator std::equal also compares lengths, so a path with a missing or extra segment
  // does not match.
  auto path_is = [&seg](std::initializer_list<std::string_view> parts) {
    return std::equal(seg.begin(), seg.end(), parts.begin(), parts.end());
  };

  if (path_is({"api", "auth", "device", "code"})) {
    if (string_field(b, "client_id") != kClientId) {
      oauth_error(res, "invalid_client", "Unknown client");
      return true;
    }
    std::string device_code = new_token();
    std::string user_code = new_user_code();
    // The steady clock keeps the deadline unaffected by changes to the system time.
    d.by_device_code[device_code] = {user_code, now + std::chrono::seconds(d.expires_in), {}, false};
    reply_json(res, 200,
               {{"device_code", device_code},
                {"user_code", user_code},
                {"interval", d.interval},
                {"expires_in", d.expires_in}});
    return true;
  }
  if (path_is({"api", "auth", "device", "token"})) {
    if (string_field(b, "grant_type") != kGrantType) {
      oauth_error(res, "unsupported_grant_type");
      return true;
    }
    if (string_field(b, "client_id") != kClientId) {
      oauth_error(res, "invalid_client", "Unknown client");
      return true;
    }
    auto it = d.by_device_code.find(string_field(b, "device_code"));
    if (it == d.by_device_code.end()) {
      oauth_error(res, "invalid_grant");
      return true;
    }
    auto& g = it->second;
    // A decision is tested before the deadline, so it still counts when the poll comes late: with
    // 600 seconds to live, a grant approved at 590 and polled at 610 yields a token, not
    // expired_token.
    if (g.denied) {
      d.by_device_code.erase(it);
      oauth_error(res, "access_denied");
    } else if (!g.approved_email.empty()) {
      // One code yields one token: a second poll after the approval finds nothing.
      std::string token = new_token();
      // Must come before the erase, because g refers to the entry being removed.
      tokens_[token] = g.approved_email;
      d.by_device_code.erase(it);
      reply_json(res, 200, {{"access_token", token}, {"token_type", "Bearer"}});
    } else if (now >= g.expires) {
      // The expiry is reported once; a further poll with this code gets invalid_grant.
      d.by_device_code.erase(it);
      oauth_error(res, "expired_token");
    } else {
      oauth_error(res, "authorization_pending");
    }
    return true;
  }
  if (path_is({"api", "auth", "request-password-reset"})) {
    std::string email = string_field(b, "email");
    if (email.find('@') == std::string::npos) {
      reply_message(res, 400, "email is required");
    } else if (d.apple_accounts.contains(email)) {
      reply_message(res, 400,
                    "このメールアドレスは Apple で登録されています。iPhone の moravend でログインしてください。");
    } else {
      // accounts_ is not consulted, so an unknown address gets the same answer as a registered
      // one.
      reply_json(res, 200, {{"status", true}});
    }
    return true;
  }
  if (path_is({"_control", "device"})) {
    std::string user_code = string_field(b, "user_code");
    // Without a user_code the request reads or changes the settings. An absent or non-integer
    // value keeps the current one, and expires_in 0 makes each later code expire at its first poll
    // unless it is decided before that.
    if (user_code.empty()) {
      if (b.contains("interval") && b["interval"].is_number_integer()) d.interval = b["interval"].get<int>();
      if (b.contains("expires_in") && b["expires_in"].is_number_integer()) d.expires_in = b["expires_in"].get<int>();
      reply_json(res, 200, {{"interval", d.interval}, {"expires_in", d.expires_in}});
      return true;
    }
    for (auto& [code, g] : d.by_device_code) {
      // Decided grants are passed over, so a decision cannot be reversed and repeating it ends in
      // the 404 below.
      if (g.user_code != user_code || !g.approved_email.empty() || g.denied) continue;
      if (b.contains("deny") && b["deny"].is_boolean() && b["deny"].get<bool>()) {
        g.denied = true;
        reply_json(res, 200, {{"denied", true}});
        return true;
      }
      std::string email = string_field(b, "email");
      if (email.empty()) {
        reply_message(res, 400, "email or deny is required");
        return true;
      }
      if (!accounts_.contains(email))
        accounts_[email] = Account{email, new_token(), email.substr(0, email.find('@')), true};
      g.approved_email = email;
      reply_json(res, 200, {{"approved", true}});
      return true;
    }
    reply_message(res, 404, "No waiting code");
    return true;
  }
  if (path_is({"_control", "apple"})) {
    std::string email = string_field(b, "email");
    if (email.empty()) {
      reply_message(res, 400, "email is required");
      return true;
    }
    d.apple_accounts.insert(email);
    if (!accounts_.contains(email))
      accounts_[email] = Account{email, new_token(), email.substr(0, email.find('@')), true};
    reply_json(res, 200, {{"email", email}});
    return true;
  }
  return false;
}

}  // namespace standin
