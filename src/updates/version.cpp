// Semantic versions and RFC 3339 times as the update manifest carries them.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "updates/updater_internal.hpp"

namespace updates {
namespace {

// Parses, prints and orders semantic versions, and separately checks that a time string is
// well-formed RFC 3339. parse_version cuts the text at the first '+' and then at the first '-',
// splits the core into three numbers and hands the tails to identifiers; compare_versions walks
// the same fields in order of weight. Failures come back as message strings in the Result, so
// callers get text instead of an exception. Character tests are plain ASCII ranges and do not
// depend on the locale.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Result<std::uint64_t> number_part(std::string_view s, std::string_view what) {
  // An empty part, as in "1..3", is reported here too, since all_digits is false for an empty
  // string.
  if (!all_digits(s)) return std::unexpected(fmt::format("unexpected character in {} version number", what));
  if (s.size() > 1 && s[0] == '0')
    return std::unexpected(fmt::format("invalid leading zero in {} version number", what));
  std::uint64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The digits are already checked, so failure here means overflow: 18446744073709551615 still
  // fits, one more does not.
  if (ec != std::errc() || end != s.data() + s.size())
    return std::unexpected(fmt::format("value of {} version number exceeds u64", what));
  return out;
}

Result<std::vector<std::string>> identifiers(std::string_view s, bool pre) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (true) {
    std::size_t dot = s.find('.', i);
    // A trailing dot leaves i equal to s.size(), where substr still returns an empty view, so
    // "rc." ends as an empty segment error and not as an exception.
    std::string_view id = s.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    const char* kind = pre ? "pre-release" : "build metadata";
    if (id.empty()) return std::unexpected(fmt::format("empty identifier segment in {}", kind));
    if (!std::all_of(id.begin(), id.end(), identifier_char))
      return std::unexpected(fmt::format("unexpected character in {} identifier", kind));
    // Build metadata is exempt: "-01" is refused, while "+01" passes, and so does "-0a", which is
    // not a number.
    if (pre && all_digits(id) && id.size() > 1 && id[0] == '0')
      return std::unexpected(std::string("invalid leading zero in pre-release identifier"));
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  return out;
}

// Numeric identifiers rank below alphanumeric ones and compare as numbers of
// any length; the others compare as ASCII.
int compare_identifier(const std::string& a, const std::string& b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // Leading zeros only occur in build metadata, where "01" and "1" differ.
    std::string_view at = a, bt = b;
    while (at.size() > 1 && at[0] == '0') at.remove_prefix(1);
    while (bt.size() > 1 && bt[0] == '0') bt.remove_prefix(1);
    // With leading zeros gone, the longer number is the larger, so 10 beats 9 without any
    // conversion that could overflow. Equal lengths can then be compared as text.
    if (at.size() != bt.size()) return at.size() < bt.size() ? -1 : 1;
    if (int c = at.compare(bt)) return c < 0 ? -1 : 1;
    // Equal values are told apart by their zeros: "1" sorts before "01".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  if (an != bn) return an ? -1 : 1;
  int c = a.compare(b);
  return c == 0 ? 0 : (c < 0 ? -1 : 1);
}

int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (int c = compare_identifier(a[i], b[i])) return c;
  // The shared positions are equal here, so the longer list wins: "rc" sorts before "rc.1".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Has no bounds or digit check of its own: callers run digits_at on the same position first.
int two_digits(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

bool digits_at(std::string_view s, std::size_t at, std::size_t n) {
  return s.size() >= at + n && all_digits(s.substr(at, n));
}

}  // namespace

std::string Version::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  auto join = [&out](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // An empty list adds nothing, not even the lead; the identifiers "rc" and "1" become
      // "-rc.1".
      out += i == 0 ? lead : '.';
      out += ids[i];
    }
  };
  join('-', pre);
  join('+', build);
  return out;
}

Result<Version> parse_version(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty string, expected a semver version"));
  std::string_view core = text, pre, build;
  // The flags separate an absent tail from an empty one: "1.0.0-" must reach identifiers and fail
  // there, though pre is an empty view in both cases.
  bool has_pre = false, has_build = false;
  // The '+' has to be cut first because build metadata may hold a '-': "1.0.0+a-b" has no
  // pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  Version v;
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    // "1.2" has no dot left when i is 1, so the message names the part that should have followed,
    // the patch.
    if (i < 2 && dot == std::string_view::npos)
      return std::unexpected(
          fmt::format("unexpected end of input while parsing {} version number", i == 0 ? "minor" : "patch"));
    if (i == 2 && dot != std::string_view::npos)
      return std::unexpected(std::string("unexpected character '.' after patch version number"));
    parts[i] = core.substr(0, dot);
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  static constexpr std::string_view kNames[3] = {"major", "minor", "patch"};
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = number_part(parts[i], kNames[i]);
    if (!n) return std::unexpected(n.error());
    *fields[i] = *n;
  }
  if (has_pre) {
    auto ids = identifiers(pre, true);
    if (!ids) return std::unexpected(ids.error());
    v.pre = std::move(*ids);
  }
  if (has_build) {
    auto ids = identifiers(build, false);
    if (!ids) return std::unexpected(ids.error());
    v.build = std::move(*ids);
  }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // One side is a pre-release and ranks below the finished version: 1.0.0-rc.1 comes before 1.0.0.
  // Without this line compare_lists would put the empty list first and reverse that.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_lists(a.pre, b.pre)) return c;
  // Build metadata breaks the last tie, so 0 means equal in every field, and 1.0.0 sorts before
  // 1.0.0+1.
  return compare_lists(a.build, b.build);
}

Result<void> check_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  auto fail = [](std::string_view why) -> Result<void> { return std::unexpected(std::string(why)); };
  // The length test stands before the fixed indexes: 19 characters of date and time plus at least
  // one of zone keep the reads up to s[18] in range.
  if (!digits_at(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits_at(s, 5, 2) || s[7] != '-' || !digits_at(s, 8, 2))
    return fail("input is not a valid RFC 3339 date");
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return fail("missing the time after the date");
  if (!digits_at(s, 11, 2) || s[13] != ':' || !digits_at(s, 14, 2) || s[16] != ':' || !digits_at(s, 17, 2))
    return fail("input is not a valid RFC 3339 time");
  int year = std::stoi(std::string(s.substr(0, 4)));
  int month = two_digits(s, 5), day = two_digits(s, 8);
  int hour = two_digits(s, 11), minute = two_digits(s, 14), second = two_digits(s, 17);
  // February has 29 days here; the leap test takes the 29th away in other years. 2000 is a leap
  // year, 1900 is not.
  static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Must come before the day check, which uses month - 1 as an index.
  if (month < 1 || month > 12) return fail("month out of range");
  if (day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return fail("day out of range");
  // Second 60 is let through for leap seconds, whatever the hour and minute.
  if (hour > 23 || minute > 59 || second > 60) return fail("time out of range");
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return fail("missing digits after the decimal point");
  }
  std::string_view zone = s.substr(i);
  // The zone has to be the whole rest of the string, so text after the 'Z' is refused.
  if (zone == "Z" || zone == "z") return {};
  if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits_at(zone, 1, 2) && zone[3] == ':' &&
      digits_at(zone, 4, 2)) {
    if (two_digits(zone, 1) > 23 || two_digits(zone, 4) > 59) return fail("time zone offset out of range");
    return {};
  }
  return fail("missing or invalid time zone offset");
}

}  // namespace updates
