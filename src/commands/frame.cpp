// Argument extraction by key and the result writers shared by every command.
#include <fmt/format.h>

#include "commands/handlers.hpp"
#include "platform/platform.hpp"

namespace commands {
namespace {

// Turns a command's payload into typed arguments and its results into JSON text. Extraction starts
// in lookup, which tells a found value from an absent one and from a byte payload; the templates
// above it then decide whether absence is an error and convert the value. Path arguments and the
// folders in option records get one more check, for NUL bytes. Every failure is worded by invalid,
// so each text names the key and the command before the cause.
std::unexpected<std::string> invalid(std::string_view command, std::string_view key, std::string_view cause) {
  return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause));
}

// The value under key: null pointer when absent (or the payload is no object),
// an error for a byte payload.
Result<const json::Value*> lookup(std::string_view command, std::string_view key, const Payload& payload) {
  // This is an error for optional keys too: bytes hold no keys, so absence cannot be told from a
  // wrong kind of payload.
  if (std::holds_alternative<Bytes>(payload)) {
    return invalid(
        command, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
  }
  const json::Value& v = std::get<json::Value>(payload);
  // A payload such as plain null counts as an object without the key. Required arguments then
  // report it missing and optional ones come out empty.
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  if (it == v.end()) return nullptr;
  // Points into the payload, so it is valid only while the payload lives unchanged.
  return &*it;
}

// The command is named twice, as in "invalid args `password` for command `auth_sign_in`: command
// auth_sign_in missing required key password".
std::unexpected<std::string> missing(std::string_view command, std::string_view key) {
  return invalid(command, key, fmt::format("command {} missing required key {}", command, key));
}

// Reads the value as T with the JSON reader, whose texts name what was found.
template <class T>
Result<T> read_as(std::string_view command, std::string_view key, const json::Value& v) {
  json::ValueSource src(v);
  T out{};
  // The number 1 where a string is wanted gives "invalid type: integer `1`, expected a string" as
  // the cause. Whatever was read up to then is dropped.
  if (auto r = json::detail::read_into(src, out, {}, {}); !r) return invalid(command, key, r.error());
  return out;
}

// Only an absent key counts as missing. A key present with null goes on to the reader, which
// accepts or refuses it by type.
template <class T>
Result<T> required(std::string_view command, std::string_view key, const Payload& payload) {
  auto found = lookup(command, key, payload);
  if (!found) return std::unexpected(found.error());
  if (!*found) return missing(command, key);
  return read_as<T>(command, key, **found);
}

template <class T>
Result<std::optional<T>> optional(std::string_view command, std::string_view key, const Payload& payload) {
  auto found = lookup(command, key, payload);
  if (!found) return std::unexpected(found.error());
  // Absent and null mean the same here. A value of the wrong type is still an error and is not
  // treated as absent.
  if (!*found || (*found)->is_null()) return std::optional<T>{};
  auto value = read_as<T>(command, key, **found);
  if (!value) return std::unexpected(value.error());
  return std::optional<T>(std::move(*value));
}

// Like required, but the conversion is left to the record's own reader. Its error text becomes the
// cause, with key and command put in front.
template <class R>
Result<R> record(std::string_view command, std::string_view key, const Payload& payload,
                 json::Result<R> (*reader)(const json::Value&)) {
  auto found = lookup(command, key, payload);
  if (!found) return std::unexpected(found.error());
  if (!*found) return missing(command, key);
  auto r = reader(**found);
  if (!r) return invalid(command, key, r.error());
  return std::move(*r);
}

// A text that is to name a file: refused before any work when the system
// would read it only up to a NUL byte. `field` names the member of an option
// record, empty for a plain argument; an absent text (null) passes.
Result<void> path_text(std::string_view command, std::string_view key, std::string_view field,
                       const std::string* text) {
  if (text == nullptr || platform::is_path_text(*text)) return {};
  if (field.empty()) return invalid(command, key, platform::nul_in_path_text());
  return invalid(command, key, fmt::format("{}: {}", field, platform::nul_in_path_text()));
}

// Both overloads give path_text a pointer, null for an absent text, so that it needs no template.
// The pointer refers to the argument and must not outlive it.
const std::string* text_of(const std::string& text) { return &text; }
const std::string* text_of(const std::optional<std::string>& text) { return text ? &*text : nullptr; }

// The extracted string or optional string, once it may name a file.
template <class T>
Result<T> as_path(std::string_view command, std::string_view key, Result<T> value) {
  // An earlier extraction error goes through unchanged, so a missing or mistyped path is reported
  // as that and never reaches the NUL check.
  if (!value) return value;
  if (auto checked = path_text(command, key, {}, text_of(*value)); !checked) return std::unexpected(checked.error());
  return value;
}

std::string with_capacity() {
  std::string out;
  // Saves repeated growth for short results. It is no limit, as longer ones still grow the string.
  out.reserve(128);
  return out;
}

}  // namespace

Result<std::string> string_arg(std::string_view command, std::string_view key, const Payload& payload) {
  return required<std::string>(command, key, payload);
}

Result<std::optional<std::string>> optional_string_arg(std::string_view command, std::string_view key,
                                                       const Payload& payload) {
  return optional<std::string>(command, key, payload);
}

// Use this rather than string_arg for text that will name a file: it adds the NUL check and
// otherwise fails with the same texts.
Result<std::string> path_arg(std::string_view command, std::string_view key, const Payload& payload) {
  return as_path(command, key, string_arg(command, key, payload));
}

Result<std::optional<std::string>> optional_path_arg(std::string_view command, std::string_view key,
                                                     const Payload& payload) {
  return as_path(command, key, optional_string_arg(command, key, payload));
}

Result<std::optional<std::int64_t>> optional_integer_arg(std::string_view command, std::string_view key,
                                                         const Payload& payload) {
  return optional<std::int64_t>(command, key, payload);
}

Result<std::vector<std::string>> string_list_arg(std::string_view command, std::string_view key,
                                                 const Payload& payload) {
  return required<std::vector<std::string>>(command, key, payload);
}

// An empty optional stands for an absent or null key, which a handler can tell from a list with no
// entries.
Result<std::optional<std::vector<std::string>>> optional_string_list_arg(std::string_view command, std::string_view key,
                                                                         const Payload& payload) {
  return optional<std::vector<std::string>>(command, key, payload);
}

Result<bool> bool_arg(std::string_view command, std::string_view key, const Payload& payload) {
  return required<bool>(command, key, payload);
}

Result<records::ProcessOptions> process_options_arg(std::string_view command, std::string_view key,
                                                    const Payload& payload) {
  auto opts = record<records::ProcessOptions>(command, key, payload, &records::process_options_from_value);
  if (!opts) return opts;
  // The folder sits inside the record, so the cause starts with "folder: " while the key still
  // names the whole argument.
  if (auto checked = path_text(command, key, "folder", &opts->folder); !checked)
    return std::unexpected(checked.error());
  return opts;
}

Result<records::ImportOptions> import_options_arg(std::string_view command, std::string_view key,
                                                  const Payload& payload) {
  auto opts = record<records::ImportOptions>(command, key, payload, &records::import_options_from_value);
  if (!opts) return opts;
  auto checked = path_text(command, key, "originals_folder", &opts->originals_folder);
  // Runs only if the first folder passed, so with two bad folders originals_folder is the one
  // reported. An absent dest_folder passes.
  if (checked) checked = path_text(command, key, "dest_folder", text_of(opts->dest_folder));
  if (!checked) return std::unexpected(checked.error());
  return opts;
}

// The app pointer must be set and the app must outlive the reference. The reference does not
// depend on the invocation, which may be moved or destroyed meanwhile.
App& app_handle_arg(const Invocation& invocation) { return *invocation.app; }

// ---- result writers ------------------------------------------------------------

std::string string_result_to_json(std::string_view value) { return json::compact(json::Value(std::string(value))); }

std::string session_result_to_json(const records::Session& session) {
  std::string out = with_capacity();
  // The serializer writes into the string it is handed instead of returning one.
  records::serialize_session(session, out);
  return out;
}

// No session is written as the JSON text null, so the answer is valid JSON in both cases.
std::string optional_session_result_to_json(const std::optional<records::Session>& session) {
  return session ? session_result_to_json(*session) : std::string("null");
}

std::string optional_update_result_to_json(const std::optional<updates::UpdateInfo>& info) {
  return info ? updates::serialize_update_info(*info) : std::string("null");
}

// An empty optional and a value that is itself JSON null give the same text, so the receiver
// cannot tell them apart.
std::string optional_json_result_to_json(const std::optional<json::Value>& value) {
  return value ? json_result_to_json(*value) : std::string("null");
}

// Absence stays distinct from the string "null", because a present string is written with its
// quotes.
std::string optional_string_result_to_json(const std::optional<std::string>& value) {
  return value ? string_result_to_json(*value) : std::string("null");
}

std::string json_result_to_json(const json::Value& value) { return json::compact(value); }

std::string serialize_project_summaries(const std::vector<records::ProjectSummary>& list) {
  return records::project_summaries_json(list, false);
}

}  // namespace commands
