// For the updater's tests: key pairs made by Debian's minisign and files
// signed with them, as a release build would sign its installers.
#pragma once

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/testing.hpp"

namespace testing_support {

using platform::to_base64;

// Two key pairs, "main" and "other", without passwords (-W).
class Signer {
 public:
  Signer() {
    for (const char* name : {"main", "other"}) {
      std::string cmd = fmt::format("minisign -G -W -f -p '{0}/{1}.pub' -s '{0}/{1}.key' >/dev/null 2>&1",
                                    dir_.path().string(), name);
      EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
  }

  // The base64 of the whole public-key file, as the program carries it.
  std::string pubkey(const char* name = "main") const {
    return to_base64(testing_support::read_file(dir_.path() / fmt::format("{}.pub", name)));
  }

  // The whole .minisig file for data: pre-hashed, or legacy with -l.
  std::string signature_file(const std::string& data, const char* key = "main", bool legacy = false,
                             const std::string& trusted = "release") const {
    auto file = dir_.path() / "payload";
    testing_support::write_file(file, data);
    std::string cmd = fmt::format("minisign -S {} -s '{}/{}.key' -m '{}' -x '{}.minisig' -t '{}' >/dev/null 2>&1",
                                  legacy ? "-l" : "", dir_.path().string(), key, file.string(), file.string(), trusted);
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return testing_support::read_file(file.string() + ".minisig");
  }

  // What a manifest's `signature` holds.
  std::string signature(const std::string& data, const char* key = "main") const {
    return to_base64(signature_file(data, key));
  }

 private:
  testing_support::TempDir dir_;
};

}  // namespace testing_support
