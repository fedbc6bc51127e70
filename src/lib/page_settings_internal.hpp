// How the page's addresses follow the API base a program talks to. Seam of
// the settings that lib::page_settings builds from the build's values, so that
// the rule can be tried with any of them.
#pragma once

#include <string>
#include <string_view>

namespace lib {

// The addresses the page is told: the service's API base, its public web
// address (share links start there) and the terms and privacy pages.
struct PageAddresses {
  std::string api_base;
  std::string web_base;
  std::string terms_url;
  std::string privacy_url;
};

// The addresses for a program that talks to api_base, from the ones the build
// set (`built`): a web base left empty, or set to the build's own API base,
// follows api_base; terms and privacy pages left empty, or set to the web
// base's "/terms" and "/privacy", follow the web base. Whatever the build set
// apart stays as it is.
PageAddresses page_addresses(const PageAddresses& built, std::string_view api_base);

}  // namespace lib
