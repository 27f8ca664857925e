#include "frame/program.h"

#include "frame/terminal.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "storage/base_layout.h"
#include "storage/error.h"
#include "storage/file_io.h"

namespace kvb {
namespace {

// SIGPIPE at its default disposition and not blocked, so that a write to a
// closed pipe ends the program with that signal, as a shell pipeline expects.
void default_sigpipe() {
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// A closed pipe seen as EPIPE (the signal was held off by something
// else): the same end as the signal's.
[[noreturn]] void end_as_by_sigpipe() {
  default_sigpipe();
  std::raise(SIGPIPE);
  _exit(128 + SIGPIPE);
}

// The file remove_on_signal keeps (NUL-terminated), valid while `armed`.
char signal_removes[4096];
std::atomic<bool> armed{false};
constexpr int kRemovingSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_then_end(int signal) {
  if (armed.load()) ::unlink(signal_removes);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void install_removing_handlers() {
  for (const int signal : kRemovingSignals) {
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_then_end;
    sigemptyset(&action.sa_mask);
    for (const int other : kRemovingSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
  }
}

// A standard descriptor that is closed (`prog >&-`) would be the number of
// the next file the program opens, and what it meant for standard output
// would go into that file. Each is held by a descriptor that reads and
// writes nothing, so that using it fails as a closed one does ("Bad file
// descriptor"): a path of the root directory, which opened again by its
// name (/dev/stdout) is a directory, never a file to write or read.
void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/", O_PATH | O_DIRECTORY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

int report(const std::string& line) {
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  return 2;
}

int report_uncaught(const std::string& text) {
  return report("Uncaught exception: " + text);
}

}  // namespace

int run_reporting_failures(const std::function<int()>& body) {
  default_sigpipe();
  hold_standard_descriptors();
  try {
    return body();
  } catch (const Error& e) {
    if (e.kind() == Error::Kind::SysError && e.errnum() == EPIPE) end_as_by_sigpipe();
    if (e.kind() == Error::Kind::Input) return report(e.report());
    return report_uncaught(e.report());
  } catch (const std::bad_alloc&) {
    return report_uncaught("Out of memory");
  } catch (const std::length_error&) {
    return report_uncaught("Out of memory");
  }
}

namespace frame {

void remove_on_signal(const std::string& path) {
  static const bool installed = (install_removing_handlers(), true);
  (void)installed;
  armed.store(false);
  if (path.empty() || path.size() >= sizeof signal_removes) return;
  path.copy(signal_removes, path.size());
  signal_removes[path.size()] = '\0';
  armed.store(true);
}

namespace {

Error existing_base(const std::string& dir) {
  return Error::exists("the base " + dir + " exists already (-f replaces it)");
}

}  // namespace

void refuse_existing_base(std::string_view name, bool replace) {
  const std::string dir = layout::base_directory(name);
  if (replace || !io::Env::standard().exists(io::join_path(dir, layout::kBaseFile))) return;
  throw existing_base(dir);
}

void write_new_base(std::string_view name, const BaseArrays& arrays, const WriteOptions& options) {
  try {
    write_base_arrays(name, arrays, options);
  } catch (const Error& e) {
    if (e.kind() != Error::Kind::Exists) throw;
    throw existing_base(layout::base_directory(name));
  }
}

unsigned threads_from(const char* value) {
  if (value == nullptr || *value == '\0') {
    unsigned cores = std::thread::hardware_concurrency();
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = static_cast<unsigned>(CPU_COUNT(&set));
    return std::clamp(cores, 1u, kDefaultThreadsAtMost);
  }
  const std::string_view text(value);
  unsigned n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size() || n < 1 || n > kThreadsAtMost) {
    throw Error::input("KVB_THREADS must be a whole number from 1 to " +
                       std::to_string(kThreadsAtMost) + ", not " + quote_text(text));
  }
  return n;
}

unsigned threads_from_environment() {
  return threads_from(std::getenv("KVB_THREADS"));
}

Program::Program(int argc, char** argv, std::string_view fallback_name,
                 std::vector<std::string> synopsis, std::string description)
    : name_(argc > 0 && argv[0] != nullptr ? argv[0] : fallback_name),
      synopsis_(std::move(synopsis)),
      description_(std::move(description)) {
  for (int i = 1; i < argc; ++i) args_.emplace_back(argv[i]);
}

std::string Program::usage() const {
  std::string s;
  for (size_t i = 0; i < synopsis_.size(); ++i) {
    s += i == 0 ? "Usage: " : "       ";
    s += name_;
    if (!synopsis_[i].empty()) s += ' ';
    s += synopsis_[i];
    s += '\n';
  }
  return s;
}

std::string Program::version() const {
  return name_ + " (kvb) " KVB_VERSION "\n";
}

std::optional<int> Program::answer_help_or_version() const {
  for (const std::string_view a : args_) {
    if (a == "--") break;
    if (a != "--help" && a != "--version") continue;
    const std::string text = a == "--help" ? usage() + "\n" + description_ : version();
    return run_reporting_failures([&] {
      if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        throw Error::from_errno("stdout", errno);
      }
      return 0;
    });
  }
  return std::nullopt;
}

int Program::usage_error(std::string_view what) const {
  std::string s = name_;
  s += ": ";
  s += frame::typed(what);  // it may quote an argument
  s += '\n';
  s += usage();
  std::fputs(s.c_str(), stderr);
  std::fflush(stderr);
  return 2;
}

int Program::run(const std::function<int()>& body) const {
  return run_reporting_failures(body);
}

LockWait Program::lock_wait() const {
  LockWait wait;
  wait.on_wait = [name = name_, said = std::make_shared<bool>(false)](const std::string& dir) {
    if (*said) return;
    *said = true;
    std::fprintf(stderr, "%s: waiting for another process using %s\n", name.c_str(), dir.c_str());
    std::fflush(stderr);
  };
  return wait;
}

}  // namespace frame
}  // namespace kvb
