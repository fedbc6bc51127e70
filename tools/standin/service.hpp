// The stand-in service: everything the programs call on the online service,
// kept in memory, plus the control API with which tests play the client's side
// and script faults. One mutex guards all state; handlers never sleep under it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <httplib.h>

#include "json/json.hpp"

namespace standin {

struct Account {
  std::string email;
  std::string password;
  std::string name;
  bool verified = true;
};

struct Delivery {
  std::string id;   // "dlv_N"
  std::string key;  // "0001.jpg" (listed as "d/0001.jpg")
  std::string original_filename;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string created_at;
  std::string photo;
  std::optional<std::string> thumb;
};

struct PublishItem {
  std::string status = "requested";  // requested, approved, declined: as the service names them
  std::vector<std::string> reasons;
};

struct Selection {
  std::int64_t id = 0;
  std::string selector;  // the client's name
  std::string handle;    // the client's account handle
  std::string exported_at;
  json::Value photos = json::Value::array();
  std::optional<std::string> note;
};

struct Project {
  std::string id;
  std::string code;
  std::string owner;  // account e-mail
  std::string title;
  std::string photographer;
  std::optional<std::string> event_title;
  std::optional<std::string> shot_on;
  std::uint32_t photo_count = 0;
  std::string created_at;
  std::map<std::string, std::string> packs;  // pack name -> bytes
  std::optional<json::Value> manifest;
  std::vector<Delivery> deliveries;
  std::map<std::string, PublishItem> publish;  // delivery id -> request
  std::vector<Selection> selections;
  std::optional<json::Value> terms;
  bool terms_agreed = false;
  bool delivery_locked = false;
  // The client's side as the control API plays it (client_side_routes.cpp).
  std::uint32_t claimed_count = 0;
  bool expired = false;               // previews purged, selection time over
  std::set<std::string> shared_with;  // other accounts that list it (not owners)
};

// One scripted fault: which requests it catches and what it does to them.
struct Fault {
  std::string method = "*";
  std::string path;
  bool prefix = false;
  std::optional<int> status;  // answer with this instead of the real route
  std::string body;
  std::string content_type = "application/json";
  std::optional<std::string> location;
  int headers_delay_ms = 0;  // pause before the status line
  int body_delay_ms = 0;     // pause after body_split bytes of the body
  std::optional<std::size_t> body_split;
  bool drop = false;  // close the connection after body_split bytes
  int times = 1;      // 0: until cleared
};

class Service {
 public:
  explicit Service(std::vector<std::string> allowed_origins) : allowed_origins_(std::move(allowed_origins)) {}

  // The one entry point of every request; routing is ours, not the server's.
  void handle(const httplib::Request& req, httplib::Response& res);

 private:
  // Service routes (service_routes.cpp). REQUIRES: mu_ held.
  void route_service(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& seg);
  void auth_routes(const httplib::Request& req, httplib::Response& res, const std::string& what);
  void project_routes(const httplib::Request& req, httplib::Response& res, const std::string& account,
                      const std::vector<std::string>& seg);
  void delivery_upload(const httplib::Request& req, httplib::Response& res, Project& p, const std::string& key,
                       bool with_thumb);
  void file_route(httplib::Response& res, const std::string& account, const std::vector<std::string>& seg);
  void manifest_route(const httplib::Request& req, httplib::Response& res, Project& p);
  json::Value summary(const Project& p) const;
  json::Value selection_reply(const Project& p, const Selection& s) const;
  // The signed-in account's e-mail, or none (a 401 is then written).
  std::optional<std::string> authorize(const httplib::Request& req, httplib::Response& res);
  Project* owned_project(const std::string& account, const std::string& id, httplib::Response& res);

  // Control routes (control_routes.cpp). REQUIRES: mu_ held.
  void route_control(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& seg);

  // Device sign-in and password reset (account_routes.cpp). REQUIRES: mu_ held.
  // True when the request was one of theirs and has been answered.
  bool account_routes(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& seg);
  // Claims, expiry and sharing of a project (client_side_routes.cpp). REQUIRES: mu_ held.
  bool client_side_routes(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& seg);
  // The desktop program's update manifest and files (release_routes.cpp). REQUIRES: mu_ held.
  bool release_routes(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& seg);
  struct Releases;
  std::shared_ptr<Releases> releases_;
  // The detail's retention and purge marks. REQUIRES: mu_ held.
  static void add_retention(const Project& p, json::Value& detail);
  struct DeviceGrants;
  std::shared_ptr<DeviceGrants> device_;

  // Faults, logging and CORS (service.cpp).
  std::optional<Fault> take_fault(const httplib::Request& req);
  void log_request(const httplib::Request& req);
  bool origin_allowed(const httplib::Request& req) const;

  std::string new_token();
  std::string new_id(std::string_view prefix);

  std::mutex mu_;
  std::vector<std::string> allowed_origins_;
  std::map<std::string, Account> accounts_;    // by e-mail
  std::map<std::string, std::string> tokens_;  // token -> e-mail
  std::map<std::string, Project> projects_;    // by id
  std::vector<Fault> faults_;
  json::Value requests_ = json::Value::array();  // log of service requests
  bool require_verification_ = false;
  bool upload_with_thumb_ = true;
  std::int64_t next_number_ = 1;
  int uploads_in_flight_ = 0;
  int max_uploads_in_flight_ = 0;
  int uploads_total_ = 0;
};

// Helpers shared by the route files.
void reply_json(httplib::Response& res, int status, const json::Value& body);
void reply_message(httplib::Response& res, int status, std::string_view message);
std::string now_rfc3339();
std::vector<std::string> split_path(const std::string& path);

// The width and height in a JPEG's start-of-frame segment, or none when the
// bytes are not a whole JPEG (FF D8 ... FF D9) with a frame header.
std::optional<std::pair<std::uint32_t, std::uint32_t>> jpeg_size(std::string_view bytes);
bool looks_like_jpeg(std::string_view bytes);

}  // namespace standin
