#include "gedcom/export.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "gedcom/writer.h"
#include "storage/base.h"
#include "storage/base_layout.h"
#include "storage/error.h"

#ifndef KVB_VERSION
#define KVB_VERSION "0"
#endif

namespace kvb::gedcom {
namespace {

// The name a base is known by: its directory's last component, without
// ".kvb".
std::string base_title(const std::string& directory) {
  std::string s = directory;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  if (const size_t slash = s.find_last_of('/'); slash != std::string::npos) s.erase(0, slash + 1);
  if (s.size() > 4) {
    std::string tail = s.substr(s.size() - 4);
    for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (tail == ".kvb") s.resize(s.size() - 4);
  }
  return s;
}

// The longest name of a directory entry that the systems we run on take.
constexpr size_t kLongestName = 255;

// The file a path names through its links (as many as the system follows),
// relative ones read from the link's directory; the path itself when it is
// no link.
std::string link_target(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p = path;
  std::error_code ec;
  for (int links = 0; links < 40 && fs::is_symlink(p, ec); ++links) {
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) break;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return p.string();
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

int32_t year_by_clock() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return tm.tm_year + 1900;
}

void export_gedcom(const ExportSettings& settings, const frame::Terminal& terminal, io::Env& env) {
  OpenOptions open;
  open.lock = settings.lock;
  const std::unique_ptr<Base> base = open_base(settings.base_name, open, env);
  const BaseArrays& arrays = base->load_all_with_changes();

  SelectionOptions options;
  options.living = settings.living;
  options.living_years = settings.living_years;
  options.current_year = settings.current_year != 0 ? settings.current_year : year_by_clock();
  auto person = [&](const std::string& spec) {
    PersonLookup found = find_person(arrays, spec);
    if (!found.person) {
      throw Error::input(settings.program + ": " + terminal.to_terminal(found.problem));
    }
    return *found.person;
  };
  for (const std::string& p : settings.descendants_of) options.descendants_of.push_back(person(p));
  for (const std::string& p : settings.ancestors_of) options.ancestors_of.push_back(person(p));
  const Selection selection(arrays, options);
  const std::string title = base_title(base->directory());
  const Header header{KVB_VERSION, title};
  const auto write_to = [&](io::WritableFile& out) {
    io::OutputChannel channel(out, 1 << 17);
    write_gedcom(channel, arrays, selection, header);
    channel.flush();
  };

  if (settings.output.empty()) {
    write_to(*io::standard_output());
    return;
  }

  // A file there that is no regular file (a device, a pipe) is written as it
  // is: renaming over it would put a file in its place.
  const std::optional<io::FileStatus> existing = env.status(settings.output);
  if (existing && !existing->regular) {
    const std::unique_ptr<io::WritableFile> out = env.open_write(settings.output);
    write_to(*out);
    out->close();
    return;
  }
  // The new file is written beside the old one and renamed over it: made
  // anew, so that it is never a file that someone else put there, with the
  // old file's permissions (and owner, where the process may give it). Its
  // name is the file's own and a suffix, or a short one where that would be
  // longer than a name may be. Through a link, the file it names is the
  // one replaced, and the link stays.
  const std::string output = link_target(settings.output);
  const std::string pid = std::to_string(::getpid());
  const std::string dir = directory_of(output);
  const size_t slash = output.find_last_of('/');
  const size_t own = output.size() - (slash == std::string::npos ? 0 : slash + 1);
  const std::string temporary = own + 4 + pid.size() <= kLongestName
                                    ? output + ".tmp" + pid
                                    : io::join_path(dir, "kvbgedcom.tmp" + pid);
  io::CreateMode anew;
  anew.exclusive = true;
  if (existing) anew.like = existing;
  const auto told = [&](const std::string& name) {
    if (settings.temporary) settings.temporary(name);
  };
  // Told before it is made, so that no moment is left in which a signal
  // leaves it. One of that name already there is the leftover of a process
  // of the same number that was killed (process numbers are reused): it is
  // replaced. A temporary that cannot be made (a directory missing or not
  // writable) is the file's failure, named as the user named it.
  told(temporary);
  const std::unique_ptr<io::WritableFile> file = [&] {
    try {
      try {
        return env.open_write(temporary, anew);
      } catch (const Error& e) {
        if (e.kind() != Error::Kind::SysError || e.errnum() != EEXIST) throw;
        io::remove_quietly(env, temporary);
        return env.open_write(temporary, anew);
      }
    } catch (const Error& e) {
      told("");
      if (e.kind() != Error::Kind::SysError) throw;
      throw Error::from_errno(e.errnum() == EEXIST ? temporary : settings.output, e.errnum());
    }
  }();
  try {
    write_to(*file);
    file->sync();
    file->close();
    env.rename(temporary, output);
  } catch (...) {
    io::remove_quietly(env, temporary);
    told("");
    throw;
  }
  told("");
  env.sync_dir(dir);
}

}  // namespace kvb::gedcom
