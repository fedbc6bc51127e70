/*
 * Exercises the single-instance hand-over through real sockets, lock files and folders. Two
 * Instance objects started on one temporary folder play the running program and the later launch
 * inside a single process, so the lock has to keep them apart even there. The primary serves on
 * its own thread and passes hand-overs to a Received, from which the test thread takes them with a
 * bounded wait. Raw socket clients stand in for senders that stall, send garbage or run as another
 * user. The last tests check which runtime folders are accepted.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "shell/instance_internal.hpp"
#include "support/testing.hpp"

namespace {

using namespace std::chrono_literals;
using shell::Handover;
using shell::Instance;
using testing_support::TempDir;

constexpr const char* kId = "jp.moravend.desktop";

// Sends raw bytes to the socket as a later launch would, and reads the answer.
std::string send_raw(const std::filesystem::path& socket_path, const std::string& bytes) {
  // The address starts zeroed and the copy stops one byte short of sun_path, so the path stays
  // terminated even if it is cut.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "no connection";
  }
  // A stream socket may take only part of a long message, so the loop goes on from what was sent.
  // MSG_NOSIGNAL turns a peer that has already closed into an error here instead of a SIGPIPE that
  // would end the test program.
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // Closing only the writing side marks the end of the message while the answer can still come
  // back.
  shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[64];
  // Reads until the instance closes the connection, so a dropped message gives an empty string and
  // an accepted one "ok".
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return answer;
}

TEST(Handover, RoundTripsThroughItsText) {
  // The values cover what a text format can garble: non-ASCII paths, a space, an empty argument,
  // quotes and a newline.
  Handover h{"/home/ユーザー/写真", {"--flag", "/tmp/a folder", "", "\"quoted\"\n"}, "startup_TIME123"};
  auto back = shell::decode_handover(shell::encode_handover(h));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cwd, h.cwd);
  EXPECT_EQ(back->args, h.args);
  EXPECT_EQ(back->startup_id, h.startup_id);
}

TEST(Handover, RefusesWhatIsNotOne) {
  // The filler alone is kMaxHandoverBytes long, so the JSON around it puts this otherwise valid
  // object over the limit.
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
  // A missing startup_id is allowed, whereas one of the wrong type is refused above.
  EXPECT_TRUE(shell::decode_handover(R"({"cwd":"/","args":[]})"));
}

// What a serving instance passed on, taken with a bounded wait.
class Received {
 public:
  // The returned function runs on the instance's serving thread while next() runs on the test's,
  // which is why both go through the mutex.
  std::function<void(Handover)> sink() {
    return [this](Handover h) {
      std::lock_guard lock(mutex_);
      got_.push_back(std::move(h));
      arrived_.notify_all();
    };
  }
  std::optional<Handover> next() {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so a hand-over that came before the call is not
    // missed. After five seconds the result is none, and a broken hand-over fails the test instead
    // of hanging it.
    if (!arrived_.wait_for(lock, 5s, [&] { return !got_.empty(); })) return std::nullopt;
    // Oldest first: tests rely on this order to show that nothing was passed on before the
    // hand-over they expect.
    Handover h = std::move(got_.front());
    got_.erase(got_.begin());
    return h;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Handover> got_;
};

std::filesystem::path socket_of(const TempDir& dir) { return dir.path() / (std::string(kId) + ".sock"); }

// A connection that sends nothing, as a hung or hostile client would.
int idle_connection(const std::filesystem::path& socket_path) {
  // Non-blocking, so that connecting to a listener with a full queue fails at once and gives -1
  // instead of waiting for room.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(Instance, ALaterLaunchHandsOverToTheFirst) {
  TempDir dir;
  Instance first = Instance::start(dir.path(), kId, {});
  ASSERT_EQ(first.role(), Instance::Role::primary);
  Received received;
  ASSERT_TRUE(first.serve(received.sink()));
  Handover mine{"/work", {"/photos/one.jpg", "/photos"}, "id-1"};
  Instance second = Instance::start(dir.path(), kId, mine);
  EXPECT_EQ(second.role(), Instance::Role::handed_over);
  auto got = received.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->cwd, "/work");
  EXPECT_EQ(got->args, mine.args);
  EXPECT_EQ(got->startup_id, "id-1");
  EXPECT_EQ(second.listen_fd(), -1);
}

TEST(Instance, ALaunchWithHugeArgumentsStillHandsOver) {
  TempDir dir;
  Instance first = Instance::start(dir.path(), kId, {});
  Received received;
  ASSERT_TRUE(first.serve(received.sink()));
  // 100 arguments of 1000 bytes make 100,000 bytes, above the 65,536 a message may hold. The
  // launch must still count as handed over, with its folder and startup id intact; the arguments
  // that arrive are left unchecked.
  Handover mine{"/work", std::vector<std::string>(100, std::string(1000, 'a')), "id-2"};
  Instance second = Instance::start(dir.path(), kId, mine);
  EXPECT_EQ(second.role(), Instance::Role::handed_over);
  auto got = received.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->cwd, "/work");
  EXPECT_EQ(got->startup_id, "id-2");
}

// However the running instance fares, a launch that reaches its listener
// ends at once and never becomes a second instance.
TEST(Instance, ALaunchThatReachesTheListenerEndsWithoutWaiting) {
  enum class First { stopped, serving_behind_idle_connections };
  // A stopped instance is one whose serve() has not been called: it listens, but nothing accepts.
  for (First state : {First::stopped, First::serving_behind_idle_connections}) {
    SCOPED_TRACE(state == First::stopped ? "stopped" : "serving behind idle connections");
    TempDir dir;
    Instance first = Instance::start(dir.path(), kId, {});
    ASSERT_EQ(first.role(), Instance::Role::primary);
    Received received;
    std::vector<int> idle;
    if (state == First::serving_behind_idle_connections) {
      // With 30 seconds allowed per connection, the idle ones are still open when the later launch
      // comes. Had it to wait for them, it would overrun the 5 second limit below.
      ASSERT_TRUE(first.serve(received.sink(), 30s));
      for (int i = 0; i < 20; ++i) {
        if (int fd = idle_connection(socket_of(dir)); fd >= 0) idle.push_back(fd);
      }
    }
    auto before = std::chrono::steady_clock::now();
    Instance second = Instance::start(dir.path(), kId, {"/later", {}, ""});
    EXPECT_EQ(second.role(), Instance::Role::handed_over);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    // A stopped instance finds the hand-over waiting once it runs again.
    if (state == First::stopped) {
      // The sender has finished by now, but its connection and bytes stay in the listener's queue
      // until serve() accepts them.
      ASSERT_TRUE(first.serve(received.sink()));
    }
    auto got = received.next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->cwd, "/later");
    for (int fd : idle) close(fd);
  }
}

TEST(Instance, AListenerWithAFullQueueCountsAsBusyNotAbsent) {
  TempDir dir;
  Instance first = Instance::start(dir.path(), kId, {});
  ASSERT_EQ(first.role(), Instance::Role::primary);
  // The first never accepts: fill its queue until it takes no more.
  std::vector<int> idle;
  // Stops at the first refused connection. The cap of 64 keeps the loop finite, and the assertion
  // after it proves that the queue really filled up and not just that the cap was reached.
  for (int fd; idle.size() < 64 && (fd = idle_connection(socket_of(dir))) >= 0;) idle.push_back(fd);
  ASSERT_LT(idle.size(), 64u);
  auto before = std::chrono::steady_clock::now();
  Instance second = Instance::start(dir.path(), kId, {}, 300ms);
  EXPECT_EQ(second.role(), Instance::Role::busy);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  for (int fd : idle) close(fd);
}

TEST(Instance, LockHeldWithoutSocketGivesAnOrdinaryStart) {
  TempDir dir;
  Instance first = Instance::start(dir.path(), kId, {});
  // The first still holds the lock, but its socket can no longer be reached by path. With no
  // listener to find, the role is ordinary; busy is kept for a listener that exists.
  std::filesystem::remove(socket_of(dir));
  Instance second = Instance::start(dir.path(), kId, {}, 300ms);
  EXPECT_EQ(second.role(), Instance::Role::ordinary);
}

TEST(Instance, TheLockIsReleasedWithTheInstance) {
  TempDir dir;
  {
    // The inner block ends the instance while it is serving, so its destructor has to deal with
    // the thread as well as the lock.
    Instance first = Instance::start(dir.path(), kId, {});
    ASSERT_EQ(first.role(), Instance::Role::primary);
    Received received;
    ASSERT_TRUE(first.serve(received.sink()));
  }
  // A socket file left behind by a crash does not stop the next one.
  testing_support::write_file(socket_of(dir), "");
  // Binding a Unix socket to a path that exists fails, so becoming primary here means the leftover
  // file was cleared first.
  Instance again = Instance::start(dir.path(), kId, {});
  EXPECT_EQ(again.role(), Instance::Role::primary);
}

TEST(Instance, DropsMessagesThatAreNoHandover) {
  TempDir dir;
  Instance first = Instance::start(dir.path(), kId, {});
  ASSERT_EQ(first.role(), Instance::Role::primary);
  Received received;
  ASSERT_TRUE(first.serve(received.sink()));
  std::string too_big = R"({"cwd":"/","args":[")" + std::string(shell::kMaxHandoverBytes, 'a') + R"("]})";
  for (const std::string& message : {std::string("not json"), std::string("[1,2]"), too_big}) {
    // The empty answer means closed without "ok". Only the first 20 characters are shown on
    // failure, as one message is over 64 KiB.
    EXPECT_EQ(send_raw(socket_of(dir), message), "") << message.substr(0, 20);
  }
  // Still serving afterwards, and what came first was passed on to no one.
  EXPECT_EQ(send_raw(socket_of(dir), R"({"cwd":"/good","args":[]})"), "ok");
  auto got = received.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->cwd, "/good");
}

TEST(Instance, AStalledSenderHoldsUpNoOneAndIsDroppedInTime) {
  TempDir dir;
  Instance first = Instance::start(dir.path(), kId, {});
  Received received;
  ASSERT_TRUE(first.serve(received.sink(), 300ms));
  int stalled = idle_connection(socket_of(dir));
  ASSERT_GE(stalled, 0);
  // Seven bytes of an unfinished object, with the connection left open, so the instance sees
  // neither a whole message nor its end.
  ASSERT_EQ(send(stalled, "{\"cwd\":", 7, 0), 7);  // and never more
  // Answered while the stalled connection may still be open, which needs connections to be read
  // side by side.
  EXPECT_EQ(send_raw(socket_of(dir), R"({"cwd":"/meanwhile","args":[]})"), "ok");
  auto got = received.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->cwd, "/meanwhile");
  // The stalled one is closed by the instance: its end reads as such.
  pollfd p{stalled, POLLIN, 0};
  // Waits up to 5 seconds, well beyond the 300 ms given to serve().
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char byte = 0;
  // Zero is an orderly close and -1 a reset, which a Unix socket can report when its peer closes
  // with data unread. Either shows the connection was dropped.
  EXPECT_LE(recv(stalled, &byte, 1, 0), 0);
  close(stalled);
}

TEST(Instance, RefusesAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  TempDir dir;
  // The other user must be able to pass through the folder, and the socket is opened to everyone
  // below. File permissions then no longer stop the connection, leaving the uid check to refuse
  // it.
  chmod(dir.path().c_str(), 0755);
  Instance first = Instance::start(dir.path(), kId, {});
  ASSERT_EQ(first.role(), Instance::Role::primary);
  Received received;
  ASSERT_TRUE(first.serve(received.sink()));
  chmod(socket_of(dir).c_str(), 0777);
  pid_t child = fork();
  if (child == 0) {
    // The group goes first, since after setuid the process lacks the right to change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    std::string answer = send_raw(socket_of(dir), R"({"cwd":"/other","args":["x"]})");
    // The exit code tells the cases apart: 0 dropped without "ok", 1 accepted, 2 never connected,
    // 3 could not change user. Only 0 passes, so a failed connection is not mistaken for a
    // refusal. _exit keeps the child from running the parent's exit handlers.
    _exit(answer == "ok" ? 1 : answer == "no connection" ? 2 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(send_raw(socket_of(dir), R"({"cwd":"/mine","args":[]})"), "ok");
  auto got = received.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->cwd, "/mine");
}

TEST(RuntimeFolder, PrivateFolderUnderTheRuntimeDirectory) {
  TempDir dir;
  testing_support::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", dir.path().string());
  auto folder = shell::runtime_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->path, dir.path() / "moravend");
  EXPECT_EQ(folder->notice, "");
  struct stat st {};
  ASSERT_EQ(stat(folder->path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Others looking in are told about but change nothing; others writing in
// could plant the lock or the socket, so such a folder is not used.
TEST(RuntimeFolder, OpenToOthersIsToldAboutWritableByOthersRefused) {
  struct Case {
    mode_t mode;
    bool used;
  };
  // The write bits for group and others decide: 0755 & 022 is 0 and the folder is used, while 0775
  // & 022 is 020 and it is refused. 0722 shows that write access without read is refused too.
  const Case cases[] = {{0755, true}, {0750, true}, {0711, true}, {0775, false}, {0777, false}, {0722, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    testing_support::ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", dir.path().string());
    auto mine = dir.path() / "moravend";
    std::filesystem::create_directory(mine);
    // Set with chmod, as the mode of a newly created folder is narrowed by the umask.
    chmod(mine.c_str(), c.mode);
    auto folder = shell::runtime_folder();
    ASSERT_EQ(folder.has_value(), c.used);
    if (c.used) {
      char mode[8];
      // Four octal digits, so 0755 appears as "0755" in the expected notice.
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
      EXPECT_EQ(folder->notice, mine.string() + " is open to other users (mode " + mode + "); it should be 0700");
    }
  }
}

TEST(RuntimeFolder, FallsBackToTheStateFolder) {
  testing_support::FakeHome home;
  testing_support::ScopedEnv env;
  // No value here means the variable is unset, which sends runtime_folder to the state folder.
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  auto folder = shell::runtime_folder();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(folder->path.filename(), "run");
  EXPECT_EQ(folder->path.parent_path().filename(), "desktop");
}

}  // namespace
