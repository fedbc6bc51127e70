#include "json/json.hpp"
#include "lib/lib.hpp"
#include "lib/page_settings_internal.hpp"
#include "updates/updates.hpp"

#ifndef MORAVEND_VERSION
#error "MORAVEND_VERSION comes from project(VERSION) in CMakeLists.txt"
#endif

// Left empty, the web base follows the API base and the terms and privacy
// pages the web base (page_addresses).
#ifndef MORAVEND_WEB_BASE
#define MORAVEND_WEB_BASE ""
#endif
#ifndef MORAVEND_TERMS_URL
#define MORAVEND_TERMS_URL ""
#endif
#ifndef MORAVEND_PRIVACY_URL
#define MORAVEND_PRIVACY_URL ""
#endif
#ifndef MORAVEND_SUPPORT
#define MORAVEND_SUPPORT "support@moravend.example"
#endif

namespace lib {

namespace {

std::string trimmed_slashes(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

// An address the build left empty, or set to what it would follow anyway
// (built_default), follows: it becomes now. One set apart stays.
std::string following(std::string_view built, std::string_view built_default, std::string_view now) {
  return built.empty() || built == built_default ? std::string(now) : std::string(built);
}

}  // namespace

PageAddresses page_addresses(const PageAddresses& built, std::string_view api_base) {
  PageAddresses out;
  out.api_base = std::string(api_base);
  out.web_base = following(built.web_base, built.api_base, api_base);
  const std::string web_then = trimmed_slashes(built.web_base.empty() ? built.api_base : built.web_base);
  const std::string web_now = trimmed_slashes(out.web_base);
  out.terms_url = following(built.terms_url, web_then + "/terms", web_now + "/terms");
  out.privacy_url = following(built.privacy_url, web_then + "/privacy", web_now + "/privacy");
  return out;
}

std::string page_settings(std::string_view api_base) {
  const PageAddresses built{MORAVEND_API_BASE, MORAVEND_WEB_BASE, MORAVEND_TERMS_URL, MORAVEND_PRIVACY_URL};
  const PageAddresses a = page_addresses(built, api_base);
  json::Ordered s = json::Ordered::object();
  s["api_base"] = a.api_base;
  s["web_base"] = a.web_base;
  s["terms_url"] = a.terms_url;
  s["privacy_url"] = a.privacy_url;
  s["support"] = MORAVEND_SUPPORT;
  return json::compact(s);
}

namespace {

constexpr int kIconSide = 32;

// The program's configuration, in one place: the context below holds what
// the Linux shell reads. The configuration's other fixed values have no use
// here; each with the reason:
// - window: no maximum size, not centred, resizable, visible and focused at
//   creation, native frame, not full screen, no zoom keys, a persistent (not
//   private) web view, file drops through the shell: what the window code
//   does anyway, with nothing to choose.
// - overlay title bar: for macOS only.
// - no content security policy, prototypes not frozen, no isolation frame:
//   the asset server adds no policy header and the page talks to the bridge
//   directly, so there is nothing to switch off.
// - five bridge scripts (the core's and those of the dialog, opener, process
//   and updater plug-ins): bridge.js is all five for this page.
// - web files from ../dist: the build embeds dist/ (cmake/embed.cmake).
// - bundle icons "icons/32x32.png", "icons/128x128.png",
//   "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
//   "icons/icon.png": packaging; the window icon is the embedded 32 x 32 one.
// - updater endpoint and public key: updates::built_in_settings(), from which
//   lib::run makes the update state.
// - package information (name "moravend", empty authors, description
//   "moravend デスクトップアプリ — ローカル圧縮とアップロード", package name
//   "moravend-desk", the version parsed): only the version counts, as the
//   identity's text, which the updater parses to compare offers with.
shell::WindowConfig main_window() {
  shell::WindowConfig w;
  w.label = std::string(kMainWindow);
  w.page = "index.html";
  w.title = "moravend";
  w.width = 1120;
  w.height = 820;
  w.min_width = 900;
  w.min_height = 660;
  return w;
}

}  // namespace

shell::Result<shell::Context> build_context(embed::Table assets, const embed::Table& program_files) {
  // A version the updater could not compare offers with stops the start.
  if (auto version = updates::parse_version(MORAVEND_VERSION); !version) return std::unexpected(version.error());

  const embed::Entry* icon = embed::find(program_files, "/32x32.rgba");
  if (icon == nullptr || icon->size != kIconSide * kIconSide * 4) {
    return std::unexpected(std::string("the embedded window icon is not 32 x 32 RGBA"));
  }
  auto pixels = embed::file_bytes(program_files, *icon);
  if (!pixels) return std::unexpected(pixels.error());

  auto permissions = shell::permission_table();
  if (!permissions) return std::unexpected(permissions.error());
  const embed::Entry* bridge = embed::find(program_files, "/bridge.js");
  if (bridge == nullptr) return std::unexpected(std::string("the page bridge is not embedded"));
  auto bridge_source = embed::file_bytes(program_files, *bridge);
  if (!bridge_source) return std::unexpected(bridge_source.error());

  shell::Context c;
  c.identity = {"moravend", MORAVEND_VERSION, "jp.moravend.desktop"};
  c.window = main_window();
  c.default_window_icon = {kIconSide, kIconSide, std::move(*pixels)};
  c.assets = assets;
  c.permissions = std::move(*permissions);
  c.bridge_script = std::move(*bridge_source);
  c.page_settings_json = page_settings(MORAVEND_API_BASE);
  return c;
}

}  // namespace lib
