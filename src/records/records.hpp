// The records that cross the service, the UI, the command line and the files,
// with their JSON forms. Field order here is declaration order: the order of
// the positional (array) form and of every written object.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"

namespace records {

// ---- sign-in ---------------------------------------------------------------

// The signed-in state, stored in session.json.
struct Session {
  // The four strings are all marked required in the table below. An empty string still counts as a
  // present value, so a caller that needs a usable token has to check for emptiness itself.
  std::string token;
  std::string email;
  std::string name;
  std::string api_base;
  // Compares all four fields, token included: two sessions of the same user with different tokens
  // are unequal.
  bool operator==(const Session&) const = default;
};

// Name comes before email here, while Session has email before name. In the positional form the
// two orders must not be mixed up: an AuthUser array is [name, email].
struct AuthUser {
  std::string name;
  std::string email;
};

// Reply of sign-in and sign-up; a reply without a token asks for a confirmed e-mail.
struct AuthResponse {
  // Optional, so a missing token can be told from an empty one: an optional holding "" still has a
  // value. The user part is required in both kinds of reply.
  std::optional<std::string> token;
  AuthUser user;
};

// ---- projects --------------------------------------------------------------

struct ProjectSummary {
  // The first nine fields, up to is_owner, are required when reading; the nine from shot_on
  // onwards may be missing from a reply.
  std::string project_id;
  std::string code;
  std::string title;
  std::string photographer;
  std::string status;
  // Numbers and flags have initializers because a default-constructed summary would otherwise hold
  // indeterminate values; the strings start empty by themselves.
  std::uint32_t photo_count = 0;
  // Kept as the text received. Nothing in this record parses it, so code that sorts or compares by
  // time relies on the format of that text.
  std::string created_at;
  bool has_selection = false;
  bool is_owner = false;
  // The only optional member of the summary. Its table entry has no omit flag, so the key is
  // written even when no value is set.
  std::optional<std::string> shot_on;
  // This and the fields below are plain values, not optionals, so a finished record cannot show
  // whether a count was missing or really 0.
  std::uint32_t claimed_count = 0;
  std::uint32_t delivered_count = 0;
  std::uint32_t publish_requested = 0;
  std::uint32_t publish_approved = 0;
  std::uint32_t publish_declined = 0;
  bool terms_set = false;
  bool terms_agreed = false;
  // Last in the record, at array index 17. A new field belongs after it: inserted earlier, it
  // would shift the index of every field behind it in the positional form.
  std::uint32_t selection_count = 0;
  bool operator==(const ProjectSummary&) const = default;
};

// The reply is an object that holds the list under "projects", whereas project_summaries_json
// writes the bare array. The output of that writer is therefore not the object form
// deserialize_project_list expects.
struct ProjectList {
  std::vector<ProjectSummary> projects;
};

// Has a reader but no writer of its own among the functions below; all three fields must be in the
// reply.
struct CreatedProject {
  std::string project_id;
  std::string code;
  std::string share_url;
};

// ---- new-shoot manifest ----------------------------------------------------

struct ManifestPhoto {
  // Stored in the record, not derived from the place in the photos vector, so reordering that
  // vector does not renumber the photos.
  std::uint32_t index = 0;
  std::string original_filename;
  std::string preview_key;
  std::string thumb_key;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Byte sizes are 64-bit because 32 bits end at 4294967295, just under 4 GiB; the pixel
  // dimensions above stay at 32 bits.
  std::uint64_t preview_bytes = 0;
  std::uint64_t thumb_bytes = 0;
  std::uint64_t source_bytes = 0;
  // Key, offset and length are separate optionals, and the type does not tie them together. Code
  // that fills them sets all three; with none set, none of the three keys is written.
  std::optional<std::string> pack_key;
  // An offset of 0 is a real position and is written as 0; only an empty optional leaves the key
  // out. Test for presence, not for a non-zero number.
  std::optional<std::uint64_t> pack_offset;
  std::optional<std::uint64_t> pack_len;
  // A second group with the same rules, independent of the first: a photo can have either group,
  // both or neither.
  std::optional<std::string> thumb_pack_key;
  std::optional<std::uint64_t> thumb_pack_offset;
  std::optional<std::uint64_t> thumb_pack_len;
  // The defaulted comparison of ProjectManifest compares its photos with this one; without it that
  // operator would be deleted.
  bool operator==(const ManifestPhoto&) const = default;
};

struct ProjectManifest {
  // Has no default text, so whoever builds a manifest sets it before calling manifest_json; left
  // alone, it is written as an empty string.
  std::string schema;
  std::string project_title;
  std::string photographer;
  // Left out of the JSON when empty, unlike the field of the same name in ProcessOptions, whose
  // table entry has no omit flag.
  std::optional<std::string> event_title;
  std::vector<ManifestPhoto> photos;
  bool operator==(const ProjectManifest&) const = default;
};

// ---- selections ------------------------------------------------------------

struct SelectionPhoto {
  // The only field this record shares with ManifestPhoto. There is no index here, so code that
  // pairs the two kinds of photo has the file name to go by.
  std::string original_filename;
  // No rating and a rating of 0 are different states. The type allows 0 to 255, so a narrower
  // scale has to be enforced by the code that uses the value.
  std::optional<std::uint8_t> rating;
  std::string status;
  std::optional<std::string> selected_at;
  std::optional<std::string> selector_id;
  // Unlike the three optionals before it, an empty comment drops its key from the written object.
  std::optional<std::string> comment;
  bool operator==(const SelectionPhoto&) const = default;
};

struct SelectionManifest {
  std::string schema;
  std::string project_id;
  std::string project_title;
  std::string photographer;
  std::optional<std::string> exported_at;
  std::vector<SelectionPhoto> photos;
  // Keeps its key when empty, so the document's note and a photo's comment differ in how absence
  // is written.
  std::optional<std::string> note;
  bool operator==(const SelectionManifest&) const = default;
};

// ---- command options and progress -------------------------------------------

struct ProcessOptions {
  // By position this is index 0 and token is index 5. The optional event_title sits at index 3, so
  // an array needs an entry there for api_base and token to land in the right places.
  std::string folder;
  std::string title;
  std::string photographer;
  std::optional<std::string> event_title;
  std::string api_base;
  std::string token;
  std::optional<std::string> shot_on;
  // Not required in the table, and neither is quality. The initializers give options built in code
  // a usable 1800 and 85 without setting either.
  std::uint32_t max_edge = 1800;
  float quality = 85.0f;
};

struct ImportOptions {
  std::string originals_folder;
  std::optional<std::string> dest_folder;
  // The initializer only serves records built in code: the table marks the field as required, so
  // an argument has to state true or false.
  bool prefer_raw = false;
  std::optional<std::string> dest_suffix;
};

// One progress report of a long operation.
struct ProgressEvent {
  std::string stage;
  // Both counters start at 0, so a sink that computes a share of done in total must handle a total
  // of 0. With concurrent reports, a smaller done may also arrive after a larger one.
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  std::string current;
  bool operator==(const ProgressEvent&) const = default;
};

// The progress callback of the long operations. REQUIRES: callable from several
// threads at once (the compression pool reports concurrently).
using ProgressSink = std::function<void(ProgressEvent)>;

// One image file found by the folder scan.
struct ScanEntry {
  std::string path;
  std::string file_name;
  // 64-bit, like source_bytes in ManifestPhoto, so a file size passes from one to the other
  // without narrowing.
  std::uint64_t bytes = 0;
  bool operator==(const ScanEntry&) const = default;
};

// What failed and why: (name, reason), written as a two-element array.
using Failure = std::pair<std::string, std::string>;
// Failures in the order met, written as an array of two-element arrays.
using FailureList = std::vector<Failure>;

// ---- readers and writers -------------------------------------------------------

// session.json and the auth replies.
json::Result<Session> parse_session(std::string_view text);
// Success only means that the reply had the right shape. Check token before treating the user as
// signed in.
json::Result<AuthResponse> parse_auth_response(std::string_view text);
// Appends the compact JSON of a session (all four keys, token in the clear).
void serialize_session(const Session& s, std::string& out);
// The pretty form of session.json, with whatever token text the caller put in.
std::string session_file_text(const Session& s);

// Project list and creation replies.
json::Result<ProjectList> deserialize_project_list(std::string_view body);
// Takes one element that is already parsed, so a caller walking an array gets a separate result
// for each summary, where deserialize_project_list gives one result for the whole body.
json::Result<ProjectSummary> deserialize_project_summary(const json::Value& element);
json::Result<CreatedProject> deserialize_created_project(std::string_view body);
// Appends one summary as a compact object with all eighteen keys.
void serialize_project_summary(const ProjectSummary& s, std::string& out);
// A list of summaries as an array ("[]" when empty), compact or pretty.
std::string project_summaries_json(const std::vector<ProjectSummary>& list, bool pretty);

// The compact JSON of the new-shoot manifest; absent optional fields are left out.
std::string manifest_json(const ProjectManifest& m);

// Selection documents.
json::Result<SelectionManifest> selection_manifest_from_value(const json::Value& v);
json::Result<SelectionPhoto> selection_photo_from_value(const json::Value& v);
// Reads a bare array of photos without the document around it; the result keeps a std::vector, not
// a SelectionManifest.
json::Result<std::vector<SelectionPhoto>> photos_from_value(const json::Value& v);
json::Result<SelectionManifest> parse_selection_manifest(std::string_view text);
// Returns the ordered tree instead of text, so the caller can place it inside a larger document or
// choose compact or pretty printing.
json::Ordered serialize_selection_manifest(const SelectionManifest& m);
json::Ordered serialize_selection_photo(const SelectionPhoto& p);

// Option records from a UI command argument (object by name, array by position).
json::Result<ProcessOptions> process_options_from_value(const json::Value& v);
// An array argument must reach at least prefer_raw at index 2; dest_suffix at index 3 may be left
// off.
json::Result<ImportOptions> import_options_from_value(const json::Value& v);

// Progress and scan rows (compact JSON).
std::string serialize_progress_event(const ProgressEvent& e);
// Rows come out in the order of the vector, and an empty scan gives an empty array.
std::string scan_entries_json(const std::vector<ScanEntry>& rows);

// A deep copy of a generic value (service replies are handed on as copies).
json::Value copy_json_value(const json::Value& v);

}  // namespace records

// Field tables: declaration order, required keys, and how an empty optional is written.
template <>
struct json::Record<records::Session> {
  static constexpr std::string_view name = "Session";
  // Each entry pairs a JSON key with a member pointer. Renaming a member leaves the key as it is,
  // while changing the quoted text changes the stored format. The names field and kRequired
  // resolve without a prefix because the specialization belongs to namespace json.
  static constexpr auto fields = std::tuple{
      field("token", &records::Session::token, kRequired), field("email", &records::Session::email, kRequired),
      field("name", &records::Session::name, kRequired), field("api_base", &records::Session::api_base, kRequired)};
};

// Needed by the AuthResponse table, whose user field is itself a record. Every specialization must
// be declared before code that instantiates json::Record for its type, which is why they stand in
// this header.
template <>
struct json::Record<records::AuthUser> {
  static constexpr std::string_view name = "AuthUser";
  static constexpr auto fields = std::tuple{field("name", &records::AuthUser::name, kRequired),
                                            field("email", &records::AuthUser::email, kRequired)};
};

template <>
struct json::Record<records::AuthResponse> {
  static constexpr std::string_view name = "AuthResponse";
  // The optional token comes first, so an array has to fill index 0 for user to be found at index
  // 1; by name, token can simply be missing.
  static constexpr auto fields =
      std::tuple{field("token", &records::AuthResponse::token), field("user", &records::AuthResponse::user, kRequired)};
};

template <>
struct json::Record<records::ProjectSummary> {
  using S = records::ProjectSummary;
  static constexpr std::string_view name = "ProjectSummary";
  // Must stay in step with the struct: a member added there takes part in operator== at once, but
  // is neither read nor written until it has an entry here.
  static constexpr auto fields = std::tuple{field("project_id", &S::project_id, kRequired),
                                            field("code", &S::code, kRequired),
                                            field("title", &S::title, kRequired),
                                            field("photographer", &S::photographer, kRequired),
                                            field("status", &S::status, kRequired),
                                            field("photo_count", &S::photo_count, kRequired),
                                            field("created_at", &S::created_at, kRequired),
                                            field("has_selection", &S::has_selection, kRequired),
                                            field("is_owner", &S::is_owner, kRequired),
                                            field("shot_on", &S::shot_on),
                                            field("claimed_count", &S::claimed_count),
                                            field("delivered_count", &S::delivered_count),
                                            field("publish_requested", &S::publish_requested),
                                            field("publish_approved", &S::publish_approved),
                                            field("publish_declined", &S::publish_declined),
                                            field("terms_set", &S::terms_set),
                                            field("terms_agreed", &S::terms_agreed),
                                            field("selection_count", &S::selection_count)};
};

template <>
struct json::Record<records::ProjectList> {
  static constexpr std::string_view name = "ProjectList";
  // Required, so a reply without the key is an error and not an empty list; an empty array is the
  // way to say there are no projects.
  static constexpr auto fields = std::tuple{field("projects", &records::ProjectList::projects, kRequired)};
};

template <>
struct json::Record<records::CreatedProject> {
  static constexpr std::string_view name = "CreatedProject";
  static constexpr auto fields = std::tuple{field("project_id", &records::CreatedProject::project_id, kRequired),
                                            field("code", &records::CreatedProject::code, kRequired),
                                            field("share_url", &records::CreatedProject::share_url, kRequired)};
};

template <>
struct json::Record<records::ManifestPhoto> {
  using P = records::ManifestPhoto;
  static constexpr std::string_view name = "ManifestPhoto";
  // The last six entries use kOmitNone, so a photo without pack data is written with nine keys,
  // and one with both groups filled with fifteen.
  static constexpr auto fields = std::tuple{field("index", &P::index, kRequired),
                                            field("original_filename", &P::original_filename, kRequired),
                                            field("preview_key", &P::preview_key, kRequired),
                                            field("thumb_key", &P::thumb_key, kRequired),
                                            field("width", &P::width, kRequired),
                                            field("height", &P::height, kRequired),
                                            field("preview_bytes", &P::preview_bytes, kRequired),
                                            field("thumb_bytes", &P::thumb_bytes, kRequired),
                                            field("source_bytes", &P::source_bytes, kRequired),
                                            field("pack_key", &P::pack_key, kOmitNone),
                                            field("pack_offset", &P::pack_offset, kOmitNone),
                                            field("pack_len", &P::pack_len, kOmitNone),
                                            field("thumb_pack_key", &P::thumb_pack_key, kOmitNone),
                                            field("thumb_pack_offset", &P::thumb_pack_offset, kOmitNone),
                                            field("thumb_pack_len", &P::thumb_pack_len, kOmitNone)};
};

template <>
struct json::Record<records::ProjectManifest> {
  using M = records::ProjectManifest;
  static constexpr std::string_view name = "ProjectManifest";
  // An empty photos vector is still a value, so its key is written; only event_title can disappear
  // from the object.
  static constexpr auto fields =
      std::tuple{field("schema", &M::schema, kRequired), field("project_title", &M::project_title, kRequired),
                 field("photographer", &M::photographer, kRequired), field("event_title", &M::event_title, kOmitNone),
                 field("photos", &M::photos, kRequired)};
};

template <>
struct json::Record<records::SelectionPhoto> {
  using P = records::SelectionPhoto;
  static constexpr std::string_view name = "SelectionPhoto";
  // By name, original_filename and status are enough. In array form rating sits between them at
  // index 1, so it needs an entry even when there is no rating.
  static constexpr auto fields = std::tuple{field("original_filename", &P::original_filename, kRequired),
                                            field("rating", &P::rating),
                                            field("status", &P::status, kRequired),
                                            field("selected_at", &P::selected_at),
                                            field("selector_id", &P::selector_id),
                                            field("comment", &P::comment, kOmitNone)};
};

template <>
struct json::Record<records::SelectionManifest> {
  using M = records::SelectionManifest;
  static constexpr std::string_view name = "SelectionManifest";
  // Less strict than ProjectManifest: project_title and photographer are plain strings but not
  // required here, so code that shows them should expect empty text.
  static constexpr auto fields = std::tuple{field("schema", &M::schema, kRequired),
                                            field("project_id", &M::project_id, kRequired),
                                            field("project_title", &M::project_title),
                                            field("photographer", &M::photographer),
                                            field("exported_at", &M::exported_at),
                                            field("photos", &M::photos, kRequired),
                                            field("note", &M::note)};
};

template <>
struct json::Record<records::ProcessOptions> {
  using O = records::ProcessOptions;
  static constexpr std::string_view name = "ProcessOptions";
  // By name the smallest argument has five keys: folder, title, photographer, api_base and token.
  static constexpr auto fields = std::tuple{field("folder", &O::folder, kRequired),
                                            field("title", &O::title, kRequired),
                                            field("photographer", &O::photographer, kRequired),
                                            field("event_title", &O::event_title),
                                            field("api_base", &O::api_base, kRequired),
                                            field("token", &O::token, kRequired),
                                            field("shot_on", &O::shot_on),
                                            field("max_edge", &O::max_edge),
                                            field("quality", &O::quality)};
};

template <>
struct json::Record<records::ImportOptions> {
  using O = records::ImportOptions;
  static constexpr std::string_view name = "ImportOptions";
  // dest_folder is optional by name but must stand in an array (as null or text).
  static constexpr auto fields = std::tuple{
      field("originals_folder", &O::originals_folder, kRequired), field("dest_folder", &O::dest_folder, kArrayRequired),
      field("prefer_raw", &O::prefer_raw, kRequired), field("dest_suffix", &O::dest_suffix)};
};

template <>
struct json::Record<records::ProgressEvent> {
  using E = records::ProgressEvent;
  static constexpr std::string_view name = "ProgressEvent";
  // All four are required, so a report without a current item carries an empty string there, not a
  // missing key.
  static constexpr auto fields =
      std::tuple{field("stage", &E::stage, kRequired), field("done", &E::done, kRequired),
                 field("total", &E::total, kRequired), field("current", &E::current, kRequired)};
};

template <>
struct json::Record<records::ScanEntry> {
  using E = records::ScanEntry;
  static constexpr std::string_view name = "ScanEntry";
  // Every field is required, so each written row has the same three keys, with bytes present even
  // for an empty file.
  static constexpr auto fields =
      std::tuple{field("path", &E::path, kRequired), field("file_name", &E::file_name, kRequired),
                 field("bytes", &E::bytes, kRequired)};
};
