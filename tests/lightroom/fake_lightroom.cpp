// fake-lightroom: the process that plays a running Lightroom Classic for the
// native side's detect-and-start code. Tests copy it to the standard program
// path, so a started Classic is a real process there. It runs one stand-in
// session (lua5.1 fake_classic.lua) as its child, passes its arguments on,
// hands the termination signals on to it and lives exactly as long as it.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

volatile sig_atomic_t child_pid = 0;

void forward(int signal_number) {
  if (child_pid > 0) {
    kill(static_cast<pid_t>(child_pid), signal_number);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  static char interpreter[] = "lua5.1";
  static char script[] = MORAVEND_FAKE_CLASSIC;
  args.push_back(interpreter);
  args.push_back(script);
  for (int i = 1; i < argc; ++i) {
    args.push_back(argv[i]);
  }
  args.push_back(nullptr);

  struct sigaction action {};
  action.sa_handler = forward;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    sigaction(signal_number, &action, nullptr);
  }

  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fake-lightroom: fork");
    return 1;
  }
  if (pid == 0) {
    execvp(args[0], args.data());
    std::perror("fake-lightroom: lua5.1");
    _exit(127);
  }
  child_pid = pid;

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("fake-lightroom: waitpid");
      return 1;
    }
  }
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  return 128 + WTERMSIG(status);
}
