// Sign-in and sign-up.
#include "api/api.hpp"
#include "cli/commands.hpp"

namespace cli {

Step<void> login(Context& ctx) {
  auto email = require_option(ctx, "email");
  if (!email) return std::unexpected(email.error());
  auto password = require_option(ctx, "password");
  if (!password) return std::unexpected(password.error());

  api::Result<records::Session> session;
  if (ctx.has("signup")) {
    std::string name = ctx.option("name").value_or(*email);
    session = api::sign_up(ctx.api_base, *email, *password, name);
  } else {
    session = api::sign_in(ctx.api_base, *email, *password);
  }
  if (!session) return std::unexpected(fail(ctx, session.error()));

  // The token stays in session.json; scripts only learn who is signed in where.
  json::Ordered summary = json::Ordered::object();
  summary["api_base"] = session->api_base;
  summary["email"] = session->email;
  summary["name"] = session->name;
  print_compact(ctx, summary);
  return {};
}

}  // namespace cli
