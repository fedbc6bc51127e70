#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "shell/instance.hpp"
#include "support/testing.hpp"

namespace {

using namespace std::chrono_literals;
using shell::Handover;
using shell::Instance;
using testing_support::TempDir;

constexpr const char* kId = "jp.moravend.desktop";

// Sends raw bytes to the socket as a later launch would, and reads the answer.
std::string send_raw(const std::filesystem::path& socket_path, const std::string& bytes) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "no connection";
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[64];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return answer;
}

TEST(Handover, RoundTripsThroughItsText) {
  Handover h{"/home/ユーザー/写真", {"--flag", "/tmp/a folder", "", "\"quoted\"\n"}, "startup_TIME123"};
  auto back = shell::decode_handover(shell::encode_handover(h));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cwd, h.cwd);
  EXPECT_EQ(back->args, h.args);
  EXPECT_EQ(back->startup_id, h.startup_id);
}

TEST(Handover, RefusesWhatIsNotOne) {
  std::string big = R"({"cwd":"/","args":[")" + std::string(shell::kMaxHandoverBytes, 'a') + R"("]})";
  const char* cases[] = {
      "",
      "not json",
      "[]",
      "{}",
      R"({"cwd":"/"})",
      R"({"args":[]})",
      R"({"cwd":1,"args":[]})",
      R"({"cwd":"/","args":"a"})",
      R"({"cwd":"/","args":[1]})",
      R"({"cwd":"/","args":[],"startup_id":5})",
      R"({"cwd":"/","args":[]} trailing)",
  };
  for (const char* c : cases) EXPECT_FALSE(shell::decode_handover(c)) << c;
  EXPECT_FALSE(shell::decode_handover(big));
  EXPECT_TRUE(shell::decode_handover(R"({"cwd":"/","args":[]})"));
}

TEST(Instance, ALaterLaunchHandsOverToTheFirst) {
  TempDir dir;
  Instance first = Instance::start(dir.path(), kId, {});
  ASSERT_EQ(first.role(), Instance::Role::primary);
  auto received = std::async(std::launch::async, [&] {
    pollfd p{first.listen_fd(), POLLIN, 0};
    poll(&p, 1, 5000);
    return first.receive();
  });
  Handover mine{"/work", {"/photos/one.jpg", "/photos"}, "id-1"};
  Instance second = Instance::start(dir.path(), kId, mine);
  EXPECT_EQ(second.role(), Instance::Role::handed_over);
  auto got = received.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->cwd, "/work");
  EXPECT_EQ(got->args, mine.args);
  EXPECT_EQ(got->startup_id, "id-1");
  EXPECT_EQ(second.listen_fd(), -1);
}

TEST(Instance, ALaunchWithHugeArgumentsStillHandsOver) {
  TempDir dir;
  Instance first = Instance::start(dir.path(), kId, {});
  auto received = std::async(std::launch::async, [&] {
    pollfd p{first.listen_fd(), POLLIN, 0};
    poll(&p, 1, 5000);
    return first.receive();
  });
  Handover mine{"/work", std::vector<std::string>(100, std::string(1000, 'a')), "id-2"};
  Instance second = Instance::start(dir.path(), kId, mine);
  EXPECT_EQ(second.role(), Instance::Role::handed_over);
  auto got = received.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->cwd, "/work");
  EXPECT_EQ(got->startup_id, "id-2");
}

TEST(Instance, NoAnswerInTimeGivesAnOrdinaryStart) {
  TempDir dir;
  Instance first = Instance::start(dir.path(), kId, {});
  ASSERT_EQ(first.role(), Instance::Role::primary);
  // The first never reads its socket.
  auto before = std::chrono::steady_clock::now();
  Instance second = Instance::start(dir.path(), kId, {}, 300ms);
  EXPECT_EQ(second.role(), Instance::Role::ordinary);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

TEST(Instance, LockHeldWithoutSocketGivesAnOrdinaryStart) {
  TempDir dir;
  Instance first = Instance::start(dir.path(), kId, {});
  std::filesystem::remove(dir.path() / (std::string(kId) + ".sock"));
  Instance second = Instance::start(dir.path(), kId, {}, 300ms);
  EXPECT_EQ(second.role(), Instance::Role::ordinary);
}

TEST(Instance, TheLockIsReleasedWithTheInstance) {
  TempDir dir;
  {
    Instance first = Instance::start(dir.path(), kId, {});
    ASSERT_EQ(first.role(), Instance::Role::primary);
  }
  // A socket file left behind by a crash does not stop the next one.
  testing_support::write_file(dir.path() / (std::string(kId) + ".sock"), "");
  Instance again = Instance::start(dir.path(), kId, {});
  EXPECT_EQ(again.role(), Instance::Role::primary);
}

TEST(Instance, DropsMessagesThatAreNoHandover) {
  TempDir dir;
  Instance first = Instance::start(dir.path(), kId, {});
  ASSERT_EQ(first.role(), Instance::Role::primary);
  auto socket_path = dir.path() / (std::string(kId) + ".sock");
  std::string too_big = R"({"cwd":"/","args":[")" + std::string(shell::kMaxHandoverBytes, 'a') + R"("]})";
  for (const std::string& message : {std::string("not json"), std::string("[1,2]"), too_big}) {
    auto answer = std::async(std::launch::async, [&] { return send_raw(socket_path, message); });
    pollfd p{first.listen_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_FALSE(first.receive()) << message.substr(0, 20);
    EXPECT_EQ(answer.get(), "") << message.substr(0, 20);
  }
  // Still listening afterwards.
  auto answer = std::async(std::launch::async, [&] { return send_raw(socket_path, R"({"cwd":"/","args":[]})"); });
  pollfd p{first.listen_fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_TRUE(first.receive());
  EXPECT_EQ(answer.get(), "ok");
}

TEST(Instance, AStalledSenderIsDroppedInTime) {
  TempDir dir;
  Instance first = Instance::start(dir.path(), kId, {});
  auto socket_path = dir.path() / (std::string(kId) + ".sock");
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(send(fd, "{\"cwd\":", 7, 0), 7);  // and never more
  auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(first.receive(200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  close(fd);
}

TEST(Instance, RefusesAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  TempDir dir;
  chmod(dir.path().c_str(), 0755);
  Instance first = Instance::start(dir.path(), kId, {});
  ASSERT_EQ(first.role(), Instance::Role::primary);
  auto socket_path = dir.path() / (std::string(kId) + ".sock");
  chmod(socket_path.c_str(), 0777);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    std::string answer = send_raw(socket_path, R"({"cwd":"/","args":["x"]})");
    _exit(answer == "ok" ? 1 : answer == "no connection" ? 2 : 0);
  }
  pollfd p{first.listen_fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_FALSE(first.receive());
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RuntimeFolder, PrivateFolderUnderTheRuntimeDirectory) {
  TempDir dir;
  testing_support::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", dir.path().string());
  auto folder = shell::runtime_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, dir.path() / "moravend");
  struct stat st {};
  ASSERT_EQ(stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // One that others can enter is not taken.
  chmod(folder->c_str(), 0755);
  EXPECT_FALSE(shell::runtime_folder());
}

TEST(RuntimeFolder, FallsBackToTheStateFolder) {
  testing_support::FakeHome home;
  testing_support::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  auto folder = shell::runtime_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->filename(), "run");
  EXPECT_EQ(folder->parent_path().filename(), "desktop");
}

}  // namespace
