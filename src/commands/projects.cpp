// Reading shoots: the list, one shoot's details, one stored image, and the terms.
#include "api/api.hpp"
#include "commands/handlers.hpp"

namespace commands {
namespace {

// A task command over one project whose body is call(api_base, token, project_id).
template <class Call>
void project_task(Invocation& invocation, Call call) {
  // Works in two steps: the outer lambda reads the arguments from the invocation, and the Body it
  // returns does the request later. The Body holds copies of call and p and nothing of inv.
  run_task(invocation, [call](Invocation& inv) -> Result<Body> {
    Args args(inv);
    auto p = project_ref(args);
    // Has to come before p is used. A bad argument ends the command here, before a request is
    // made.
    if (args.failure()) return std::unexpected(*args.failure());
    return [call, p] { return call(p.api_base, p.token, p.project_id); };
  });
}

}  // namespace

// Takes plain strings instead of an Invocation, so the request can be made without the command's
// argument handling.
Result<json::Value> get_project_detail_task(std::string api_base, std::string token, std::string project_id) {
  return api::get_project_detail(api_base, token, project_id);
}

void list_projects(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    Args args(inv);
    auto api_base = args.string("apiBase");
    auto token = args.string("token");
    if (args.failure()) return std::unexpected(*args.failure());
    // Captures both strings by value, because the body runs after this lambda and its locals are
    // gone.
    return [=] { return written(api::list_projects(api_base, token), serialize_project_summaries); };
  });
}

void get_project_detail(Invocation& invocation) {
  project_task(invocation, [](const std::string& base, const std::string& token, const std::string& id) {
    return written(get_project_detail_task(base, token, id), json_result_to_json);
  });
}

void fetch_image(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    Args args(inv);
    auto p = project_ref(args);
    // The additional argument is why project_task does not fit here. Both reads come first, and
    // one check then covers them.
    auto key = args.string("key");
    if (args.failure()) return std::unexpected(*args.failure());
    return
        [p, key] { return written(api::fetch_image(p.api_base, p.token, p.project_id, key), string_result_to_json); };
  });
}

void get_project_terms(Invocation& invocation) {
  project_task(invocation, [](const std::string& base, const std::string& token, const std::string& id) {
    return written(api::get_project_terms(base, token, id), json_result_to_json);
  });
}

void agree_project_terms(Invocation& invocation) {
  // The return type is spelled out because the two returns have different types, from which a
  // lambda cannot deduce one.
  project_task(invocation, [](const std::string& base, const std::string& token, const std::string& id) -> Answer {
    auto agreed = api::agree_project_terms(base, token, id);
    if (!agreed) return std::unexpected(agreed.error());
    // The content of the service's reply is dropped; success is plain JSON null.
    return std::string("null");
  });
}

void publish_status(Invocation& invocation) {
  project_task(invocation, [](const std::string& base, const std::string& token, const std::string& id) {
    return written(api::publish_status(base, token, id), json_result_to_json);
  });
}

}  // namespace commands
