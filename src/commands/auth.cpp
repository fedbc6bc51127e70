// Sign-in, sign-up, token adoption, session restore and sign-out.
#include "api/api.hpp"
#include "commands/handlers.hpp"

namespace commands {
namespace {

// user.{member} when it is a string, else the empty string.
std::string user_text(const json::Value& reply, const char* member) {
  // A reply that is an array, or whose user is a string, gives empty text rather than an error, so
  // auth_adopt_token_task can still store the accepted token with a blank email and name.
  if (!reply.is_object()) return {};
  auto user = reply.find("user");
  if (user == reply.end() || !user->is_object()) return {};
  auto value = user->find(member);
  if (value == user->end() || !value->is_string()) return {};
  return value->get<std::string>();
}

}  // namespace

Result<records::Session> auth_sign_in_task(std::string api_base, std::string email, std::string password) {
  return api::sign_in(api_base, email, password);
}

Result<records::Session> auth_sign_up_task(std::string api_base, std::string email, std::string password,
                                           std::string name) {
  return api::sign_up(api_base, email, password, name);
}

Result<records::Session> auth_adopt_token_task(std::string api_base, std::string token) {
  // Trimmed once, before both uses, so the request and the stored session agree on the base.
  std::string base = api::trim_base(api_base);
  auto reply = api::fetch_me(base, token);
  // Returning here, before save_session, leaves an earlier stored session in place when the token
  // is refused or the service cannot be reached.
  if (!reply) return std::unexpected(reply.error());
  // The token and the base are moved only now, after fetch_me has used both.
  records::Session session{std::move(token), user_text(*reply, "email"), user_text(*reply, "name"), std::move(base)};
  // The service accepted the token even when it cannot be stored.
  if (auto saved = api::save_session(session); !saved) return std::unexpected(saved.error());
  return session;
}

std::optional<records::Session> auth_restore_task() {
  auto stored = api::load_session();
  if (!stored) return std::nullopt;
  // A refusal's text is dropped. On 401 check_session has already deleted the
  // file, unless a sign-in replaced it meanwhile (the command-line program's
  // login while this check waited): that newer session stays.
  if (!api::check_session(*stored)) return std::nullopt;
  // The email and name are answered as they were stored; the check does not refresh them.
  return stored;
}

void auth_sign_in(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    Args args(inv);
    auto api_base = args.string("apiBase");
    auto email = args.string("email");
    auto password = args.string("password");
    // One check after the last read is enough, and it must come before the body is built: a bad
    // argument then rejects the call without contacting the service.
    if (args.failure()) return std::unexpected(*args.failure());
    // Captured by value because the body runs later as a task, when these locals are gone.
    return [=] { return written(auth_sign_in_task(api_base, email, password), session_result_to_json); };
  });
}

void auth_sign_up(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    Args args(inv);
    auto api_base = args.string("apiBase");
    auto email = args.string("email");
    auto password = args.string("password");
    auto name = args.string("name");
    if (args.failure()) return std::unexpected(*args.failure());
    return [=] { return written(auth_sign_up_task(api_base, email, password, name), session_result_to_json); };
  });
}

void auth_adopt_token(Invocation& invocation) {
  run_task(invocation, [](Invocation& inv) -> Result<Body> {
    Args args(inv);
    auto api_base = args.string("apiBase");
    auto token = args.string("token");
    if (args.failure()) return std::unexpected(*args.failure());
    return [=] { return written(auth_adopt_token_task(api_base, token), session_result_to_json); };
  });
}

void auth_restore(Invocation& invocation) {
  run_task(invocation, [](Invocation&) -> Result<Body> {
    // Having no usable session is a resolved null, not a rejection.
    return [] { return Answer(optional_session_result_to_json(auth_restore_task())); };
  });
}

void auth_sign_out(Invocation& invocation) {
  run_sync(invocation, [](Invocation&) -> Answer {
    // Clears without looking whether a session was stored, so signing out twice also answers null.
    api::clear_session();
    return std::string("null");
  });
}

}  // namespace commands
