/*
 * Parses a version text into three numbers and optional pre-release and build texts. The parser
 * cuts from the right, build first and then pre-release, so that exactly three dotted numbers must
 * remain. A part that breaks a rule ends the parse with an error quoting the whole input.
 */
#include <charconv>

#include "shell/shell.hpp"

namespace shell {

namespace {

bool identifier_chars(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Dot-separated identifiers; numeric ones without leading zeros when asked.
bool dotted_identifiers(std::string_view text, bool numeric_no_leading_zero) {
  while (true) {
    auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (!identifier_chars(part)) return false;
    bool numeric = part.find_first_not_of("0123456789") == std::string_view::npos;
    // "1.0.0-01" is refused here, while "1.0.0-0", "1.0.0-0a" and "1.0.0+01" pass.
    if (numeric_no_leading_zero && numeric && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  auto bad = [&] { return std::unexpected("invalid version " + std::string(text)); };
  Version v;
  std::string_view rest = text;
  // The build goes first because it may hold a dash itself: in "1.0.0+a-b" nothing is a
  // pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!dotted_identifiers(v.build, false)) return bad();
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!dotted_identifiers(v.pre, true)) return bad();
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return bad();
    std::string_view number = rest.substr(0, dot);
    if (number.empty() || (number.size() > 1 && number[0] == '0')) return bad();
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
    if (ec != std::errc{} || end != number.data() + number.size()) return bad();
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return v;
}

}  // namespace shell
