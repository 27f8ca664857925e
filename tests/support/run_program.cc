/*
 * Forks, points the child's standard streams at /dev/null and two pipes, and executes the program.
 * The parent drains both pipes together through poll, so that a child filling one is not stuck
 * while the parent waits on the other. Reading stops when both pipes reach their end, the time
 * limit passes or poll fails; only then is the child reaped and its ending recorded.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>

namespace kvb::test {

RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                      int time_limit_seconds,
                      const std::function<void(const std::string&)>& on_error_output) {
  // Programs may be run from several threads at once: the pipes are not
  // inherited by the children of the others (which would hold them open),
  // and the child only makes system calls between fork and exec.
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  // Built before the fork, since allocating in the child could block on a lock another thread
  // held. The pointers lead into argv's own strings, and execv needs the closing null.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The copies dup2 makes do not inherit close-on-exec, so descriptors 0, 1 and 2 outlive the
    // exec while the pipe ends themselves do not.
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunResult r;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  char buf[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(time_limit_seconds);
  while (open > 0) {
    int timeout_ms = -1;
    if (time_limit_seconds > 0) {
      // Worked out again each round, so that steady output cannot stretch the limit. Less than a
      // millisecond left truncates to 0 and counts as over.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        r.timed_out = true;
        ::kill(pid, SIGKILL);
        break;
      }
      timeout_ms = static_cast<int>(left.count());
    }
    if (::poll(fds, 2, timeout_ms) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
        if (i == 1 && on_error_output) on_error_output(r.err);
      } else {
        ::close(fds[i].fd);
        // poll skips negative descriptors, and so does the closing loop below.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // After a kill at the time limit, signal is normally SIGKILL and exit_status stays -1.
  if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

}  // namespace kvb::test
