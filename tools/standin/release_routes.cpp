// The desktop program's releases: the update manifest and the files it names,
// set by tests through the control API. Scripted faults reach these routes as
// every other service route.
//   GET /desktop/latest.json       204 until a release is set, then the manifest
//   GET /desktop/files/{name}      the stored bytes, 404 for an unknown name
//   POST /_control/release         body: the manifest object, or null to withdraw it
//   PUT /_control/files/{name}     body: the file's raw bytes
#include "service.hpp"

namespace standin {

struct Service::Releases {
  std::optional<json::Value> manifest;
  std::map<std::string, std::string> files;
};

bool Service::release_routes(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& seg) {
  if (!releases_) releases_ = std::make_shared<Releases>();
  Releases& r = *releases_;
  const std::string& m = req.method;
  if (seg.size() == 2 && seg[0] == "desktop" && seg[1] == "latest.json" && m == "GET") {
    if (!r.manifest) {
      res.status = 204;
      return true;
    }
    reply_json(res, 200, *r.manifest);
    return true;
  }
  if (seg.size() == 3 && seg[0] == "desktop" && seg[1] == "files" && m == "GET") {
    auto it = r.files.find(seg[2]);
    if (it == r.files.end()) {
      reply_message(res, 404, "Not found");
      return true;
    }
    res.status = 200;
    res.set_content(it->second, "application/octet-stream");
    return true;
  }
  if (seg.size() == 2 && seg[0] == "_control" && seg[1] == "release" && m == "POST") {
    auto body = req.body.empty() ? json::Result<json::Value>(json::Value()) : json::parse_value(req.body);
    if (!body || !(body->is_object() || body->is_null())) {
      reply_message(res, 400, "the release is a manifest object or null");
      return true;
    }
    if (body->is_null())
      r.manifest.reset();
    else
      r.manifest = *body;
    reply_json(res, 200, {{"release", r.manifest ? *r.manifest : json::Value()}});
    return true;
  }
  if (seg.size() == 3 && seg[0] == "_control" && seg[1] == "files" && m == "PUT") {
    r.files[seg[2]] = req.body;
    reply_json(res, 200, {{"name", seg[2]}, {"bytes", req.body.size()}});
    return true;
  }
  return false;
}

}  // namespace standin
