// What killed runs and writers leave is removed by the next start, and what a
// live one holds never is: the built programs started, held at the service,
// killed by SIGKILL and started again, as a user's machine sees them.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "journey_for_test.hpp"
#include "platform/platform.hpp"
#include "support/holder.hpp"
#include "support/program.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Holder;
using testing_support::Program;

// Waits (bounded) until check holds; false when it never did.
bool wait_until(const std::function<bool()>& check) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Ends a held run however the test ends, so that a failure never waits out
// the service's hold.
struct KillOnExit {
  Program& run;
  ~KillOnExit() {
    if (run.pid() > 0) ::kill(run.pid(), SIGKILL);
  }
};

// One kind of run of the command-line program and how to hold it at the
// service once its work folder is full.
struct RunKind {
  std::string name;
  std::string work;  // its work folders' folder under the temp folder
  std::function<std::vector<std::string>(const std::string& base, const std::string& folder,
                                         const std::string& project)>
      command;
  std::string method;                                    // the request that holds it
  std::function<std::string(const std::string&)> path;  // of that request, by project
  bool path_is_prefix;
};

const RunKind kRunKinds[] = {
    {"delivery", "moravend-delivery",
     [](const std::string& base, const std::string& folder, const std::string& project) {
       return std::vector<std::string>{"deliver", "--api", base, "--folder", folder, "--project", project};
     },
     "PUT", [](const std::string& project) { return "/api/projects/" + project + "/delivery/"; }, true},
    {"new shoot", "moravend",
     [](const std::string& base, const std::string& folder, const std::string&) {
       return std::vector<std::string>{"compress-upload", "--api", base, "--folder", folder, "--title", "T"};
     },
     "POST", [](const std::string&) { return std::string("/api/projects"); }, false},
};

// A run of moravend-cli killed while its work folder is full leaves it behind;
// the next run of the same kind removes it when it starts, while the folder of
// a run that is still going stays; a run that ends removes its own.
TEST(Sweeps, AKilledRunsWorkFolderGoesAtTheNextStartOfItsKind) {
  for (const RunKind& kind : kRunKinds) {
    SCOPED_TRACE(kind.name);
    testing_support::Scene scene;
    testing_support::StandIn service;
    const std::string token = service.sign_up_user();
    ASSERT_TRUE(api::sign_in(service.base(), "photographer@example.com", "password-123"));
    const std::string first_project = service.create_project(token, "First");
    const std::string second_project = service.create_project(token, "Second");
    const fs::path folder = scene.scratch.path() / "photos";
    testing_support::make_photo(folder / "a.jpg", 320, 240, 1);
    testing_support::make_photo(folder / "b.jpg", 320, 240, 2);

    const auto requests_to = [&](const std::string& project) {
      std::size_t n = 0;
      const std::string path = kind.path(project);
      for (const auto& r : service.requests()) {
        const std::string got = r["path"];
        if (r["method"] == kind.method && (kind.path_is_prefix ? got.starts_with(path) : got == path)) ++n;
      }
      return n;
    };
    // Starts a run that the service holds at its first upload, and waits for it to get there.
    const auto start_held = [&](const std::string& project) {
      service.fault({{"method", kind.method},
                     {"path", kind.path(project)},
                     {"match", kind.path_is_prefix ? "prefix" : "exact"},
                     {"headers_delay_ms", 50000},
                     {"times", kind.path_is_prefix ? 0 : 1}});
      const std::size_t before = requests_to(project);
      auto run = std::make_unique<Program>(kind.command(service.base(), folder.string(), project));
      EXPECT_TRUE(wait_until([&] { return requests_to(project) > before; })) << "the run never reached the service";
      return run;
    };
    const auto work_folders = [&] {
      auto found = scene.work_folders(kind.work);
      return std::set<fs::path>(found.begin(), found.end());
    };

    auto killed = start_held(first_project);
    KillOnExit end_killed{*killed};
    ::kill(killed->pid(), SIGKILL);
    EXPECT_EQ(killed->wait().code, -1);
    const std::set<fs::path> left = work_folders();
    ASSERT_EQ(left.size(), 1u);
    const fs::path killed_folder = *left.begin();
    EXPECT_FALSE(fs::is_empty(killed_folder));

    auto live = start_held(second_project);
    KillOnExit end_live{*live};
    const std::set<fs::path> live_folders = work_folders();
    ASSERT_EQ(live_folders.size(), 1u);
    EXPECT_NE(*live_folders.begin(), killed_folder) << "the killed run's folder was not removed";

    service.clear_faults();
    auto ended = Program(kind.command(service.base(), folder.string(), first_project)).wait();
    EXPECT_EQ(ended.code, 0) << ended.err;
    EXPECT_EQ(work_folders(), live_folders) << "the live run's folder stays and the ended run's is gone";
  }
}

// Writers of the data and state folders killed half-way leave their temporary
// files (one of them with the sealed token); either program's next start
// removes them, and leaves a live writer's alone.
TEST(Sweeps, EachProgramsStartRemovesWhatKilledWritersLeft) {
  struct Start {
    std::string program;
    std::vector<std::string> args;
  };
  const Start starts[] = {{"moravend-cli", {"projects"}}, {"moravend-desk", {}}};
  for (const Start& start : starts) {
    SCOPED_TRACE(start.program);
    if (!fs::exists(fs::path(MORAVEND_BINARY_DIR) / start.program)) GTEST_SKIP() << start.program << " is not built";
    testing_support::FakeHome home;
    testing_support::ScopedEnv env;
    // The window program starts without a display and ends at once, after its start-up.
    env.set("DISPLAY", std::nullopt);
    env.set("WAYLAND_DISPLAY", std::nullopt);
    env.set("XDG_RUNTIME_DIR", (home.home() / "run").string());
    fs::create_directories(home.home() / "run");
    const fs::path data = home.data_folder();
    const fs::path state = home.home() / ".local/state/moravend/desktop";
    fs::create_directories(data / "folder-delivered");
    fs::create_directories(state);

    const std::vector<fs::path> killed = {
        platform::unique_temporary_path(data / "session.json"),
        platform::unique_temporary_path(data / "kept-folders.json"),
        platform::unique_temporary_path(data / "folder-delivered" / "p1.json"),
        platform::unique_temporary_path(state / "token.key"),
    };
    for (const auto& path : killed) Holder(testing_support::writes_temporary(path), true);
    const fs::path live_path = platform::unique_temporary_path(data / "session.json");
    Holder live(testing_support::writes_temporary(live_path), false);

    const auto outcome = Program(start.program, start.args).wait();
    EXPECT_NE(outcome.code, -1) << outcome.err;
    for (const auto& path : killed) EXPECT_FALSE(fs::exists(path)) << path.filename();
    EXPECT_TRUE(fs::exists(live_path)) << "a live writer's file was taken";
    EXPECT_EQ(live.release(), "ok");
  }
}

}  // namespace
