#include "export/export_run.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "export/family_writer.h"
#include "storage/base.h"
#include "storage/base_layout.h"
#include "storage/error.h"
#include "storage/file_io.h"
#include "storage/parallel.h"

namespace kvb {
namespace {

// The origin-file texts come from the base, which is outside input: a text
// that would leave the output directory, or that the system would cut short
// at a NUL byte, is refused before any file is created. Subdirectories that
// stay inside are fine (they must exist, like the output directory).
void check_origin_file(std::string_view text) {
  auto refuse = [&](const char* why) {
    throw Error::failure("origin file " + quote_text(text) + " " + why);
  };
  if (text.find('\0') != std::string_view::npos) refuse("holds a NUL byte");
  if (text.front() == '/') refuse("is an absolute path");
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('/', start), text.size());
    if (text.substr(start, end - start) == "..") refuse("leads out of the output directory");
    start = end + 1;
  }
}

// Where a file opened for writing at `path` lands: a symbolic link is
// followed, a few times at most, to the name it holds, which need not name a
// file yet (opening makes it).
std::string landing(io::Env& env, std::string path) {
  for (int links = 0; links < 40; ++links) {
    const std::optional<std::string> text = env.link_text(path);
    if (!text || text->empty()) break;
    if (text->front() == '/') {
      path = *text;
    } else {
      const size_t slash = path.rfind('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + *text;
    }
  }
  return path;
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// How a file written in turns is opened: as it is, to write after its end.
io::CreateMode appending() {
  io::CreateMode m;
  m.append = true;
  return m;
}

// A file of the output directory that is open only while its channel
// writes out its buffer, so that a base may have more origin files than a
// process may hold open.
class FileInTurns final : public io::WritableFile {
 public:
  FileInTurns(io::Env& env, std::string path) : env_(env), path_(std::move(path)) {}
  const std::string& path() const override { return path_; }
  void append(const void* data, size_t n) override {
    if (n == 0) return;
    const std::unique_ptr<io::WritableFile> file = env_.open_write(path_, appending());
    file->append(data, n);
    file->close();
  }
  void append_two(const void* first, size_t n1, const void* second, size_t n2) override {
    if (n1 + n2 == 0) return;
    const std::unique_ptr<io::WritableFile> file = env_.open_write(path_, appending());
    file->append_two(first, n1, second, n2);
    file->close();
  }
  void seek(uint64_t) override { throw Error::failure(path_ + ": written in turns, not in place"); }
  void sync() override {}
  void close() override {}

 private:
  io::Env& env_;
  std::string path_;
};

// The channels of one run: standard output and the files of the output
// directory, owned here, each flushed and the files closed at the end. The
// first few files are held open, and every pipe or device; any other is
// written in turns.
//
// Every file is opened (or made) before any is emptied, so that a file that
// cannot be written (a directory of that name, a directory missing) stops
// the run with the files already there as they were; the files the run made
// are removed again. Only then are they emptied and written.
class Outputs {
 public:
  explicit Outputs(io::Env& env) : env_(env) {}

  io::OutputChannel& standard_output() {
    if (!stdout_channel_) {
      stdout_file_ = io::standard_output();
      stdout_channel_ = std::make_unique<io::OutputChannel>(*stdout_file_, 1 << 17);
    }
    return *stdout_channel_;
  }

  // The channel of a file, opened now and left as it is until
  // empty_files(). Names of one file (two origin files of the same text,
  // "a/b" and "a//b", "./a" and "a", a link and the file it names) share one
  // channel, rather than two channels writing over each other.
  io::OutputChannel& file(const std::string& path) {
    auto it = by_path_.find(path);
    if (it != by_path_.end()) return *files_[it->second].channel;
    // What a run that fails removes is the file it made, not a link to it.
    const std::string lands = landing(env_, path);
    const bool existed = env_.status(lands).has_value();
    std::unique_ptr<io::WritableFile> opened = env_.open_write(path, appending());
    if (!existed) made_.push_back(lands);
    const std::optional<io::FileStatus> status = env_.status(path);
    if (!status) throw Error::sys_error(path + ": No such file or directory");
    const auto [same, added] =
        by_identity_.try_emplace(std::pair(status->device, status->inode), files_.size());
    by_path_[path] = same->second;
    if (!added) return *files_[same->second].channel;
    File f;
    f.path = path;
    f.regular = status->regular;
    // A pipe or a device is held open whatever its place: opened again for
    // each buffer, it would end (a pipe's reader sees its end) each time.
    if (files_.size() < held_open_ || !f.regular) {
      f.file = std::move(opened);  // appends to what empty_files() leaves: nothing
    } else {
      opened->close();
      f.file = std::make_unique<FileInTurns>(env_, path);
    }
    f.channel = std::make_unique<io::OutputChannel>(*f.file, 1 << 16);
    files_.push_back(std::move(f));
    return *files_.back().channel;
  }

  // Once every file is open: each emptied, before anything is written.
  void empty_files() {
    for (const File& f : files_) {
      if (f.regular) env_.open_write(f.path)->close();
    }
  }

  // After a failure to open one: the files made so far removed again.
  void remove_made() noexcept {
    for (const std::string& path : made_) io::remove_quietly(env_, path);
  }

  void finish() {
    if (stdout_channel_) stdout_channel_->flush();
    for (File& f : files_) {
      f.channel->flush();
      f.file->close();
    }
  }

  // After a failure: what was written so far goes out; further failures are
  // not reported over the first one.
  void flush_quietly() noexcept {
    auto quietly = [](io::OutputChannel* c) {
      try {
        if (c) c->flush();
      } catch (const Error&) {
      }
    };
    quietly(stdout_channel_.get());
    for (File& f : files_) quietly(f.channel.get());
  }

 private:
  // As many files held open as a process may well hold besides its others:
  // 16, or a quarter of its limit where that is lower.
  static size_t files_held_open() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 16;
    return std::min<size_t>(16, static_cast<size_t>(limit.rlim_cur / 4));
  }

  const size_t held_open_ = files_held_open();
  struct File {
    std::string path;
    bool regular = true;
    std::unique_ptr<io::WritableFile> file;
    std::unique_ptr<io::OutputChannel> channel;
  };
  io::Env& env_;
  std::unique_ptr<io::WritableFile> stdout_file_;
  std::unique_ptr<io::OutputChannel> stdout_channel_;
  std::vector<File> files_;
  std::map<std::string, size_t> by_path_;
  std::map<std::pair<uint64_t, uint64_t>, size_t> by_identity_;  // device, inode
  std::vector<std::string> made_;
};

}  // namespace

void export_run(const std::string& base_name, const std::string& output_dir, unsigned threads) {
  io::Env& env = io::Env::standard();
  // The threads of every step, started once.
  parallel::Workers workers(threads);
  OpenOptions options;
  options.workers = &workers;
  auto base = open_base(base_name, options, env);
  const BaseArrays& arrays = base->load_all(LoadOptions{.threads = threads, .workers = &workers});

  // One entry per distinct origin file of the families, deleted ones
  // included; a slot that no record ever filled has none.
  std::vector<StringIndex> keys;
  {
    std::vector<bool> seen(arrays.strings.size());
    for (size_t i = 0; i < arrays.families.size(); ++i) {
      const StringIndex key = arrays.families[i].origin_file;
      if (key == kNoIndex) continue;
      arrays.strings.text(key);  // checks the index
      if (seen[static_cast<size_t>(key)]) continue;
      seen[static_cast<size_t>(key)] = true;
      keys.push_back(key);
    }
  }
  if (!output_dir.empty()) {
    // Nothing is written among the base's own files: an origin file "kvb"
    // would replace the base file, another one a writer's temporary. Nor
    // into one of them through a link or another name.
    using Identity = std::pair<uint64_t, uint64_t>;  // device, inode
    const auto identity = [&](const std::string& path) -> std::optional<Identity> {
      const std::optional<io::FileStatus> s = env.status(path);
      if (!s) return std::nullopt;
      return Identity(s->device, s->inode);
    };
    const std::optional<Identity> base_dir = identity(base->directory());
    std::vector<Identity> base_files;
    auto add = [&](const char* name) {
      if (auto id = identity(io::join_path(base->directory(), name))) base_files.push_back(*id);
    };
    for (const char* name :
         {layout::kBaseFile, layout::kAccessFile, layout::kStringIndexFile, layout::kNameIndexFile,
          layout::kPatchFile, layout::kPatchBackup, layout::kLockFile, layout::kReplacementFile}) {
      add(name);
    }
    for (const char* name : layout::kTemporaries) add(name);
    // Nor into the file that standard output writes too, when it does: the
    // two would write over each other.
    std::optional<Identity> standard_output;
    struct stat out;
    if (std::any_of(keys.begin(), keys.end(),
                    [&](StringIndex key) { return arrays.strings.text(key).empty(); }) &&
        ::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode)) {
      standard_output = Identity(out.st_dev, out.st_ino);
    }
    for (StringIndex key : keys) {
      const std::string_view text = arrays.strings.text(key);
      if (text.empty()) continue;
      check_origin_file(text);
      // A link is followed to where the file lands, made there if missing.
      const std::string path = landing(env, io::join_path(output_dir, text));
      const std::optional<Identity> dir = identity(directory_of(path));
      const std::optional<Identity> file = identity(path);
      if ((base_dir && dir == base_dir) ||
          (file && std::find(base_files.begin(), base_files.end(), *file) != base_files.end())) {
        throw Error::failure("origin file " + quote_text(text) +
                             " would be written into the base's own directory");
      }
      if (file && file == standard_output) {
        throw Error::failure("origin file " + quote_text(text) +
                             " is the file standard output writes to as well");
      }
    }
  }

  // Every file is opened before anything is written.
  Outputs outputs(env);
  OutputTable table;
  try {
    for (StringIndex key : keys) {
      const std::string_view text = arrays.strings.text(key);
      if (output_dir.empty() || text.empty()) {
        table.add(key, outputs.standard_output());
      } else {
        table.add(key, outputs.file(io::join_path(output_dir, text)));
      }
    }
  } catch (...) {
    outputs.remove_made();
    throw;
  }
  outputs.empty_files();

  try {
    export_base(arrays, table, workers);
    outputs.finish();
    // The arrays' memory, handed back on all the threads rather than by the
    // end of the process on one.
    if (threads > 1) base->unload(workers);
  } catch (...) {
    outputs.flush_quietly();
    throw;
  }
}

}  // namespace kvb
