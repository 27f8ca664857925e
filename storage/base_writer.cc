#include "storage/base_writer.h"

#include <cstdio>
#include <cstdlib>

#include "storage/base_layout.h"
#include "storage/error.h"
#include "storage/index_build.h"
#include "storage/record_codec.h"

namespace kvb {
namespace {

void progress(const char* line) {
  std::fputs(line, stderr);
  std::fflush(stderr);
}

[[noreturn]] void fail_too_large(const char* file, uint64_t size) {
  throw Error::failure(std::string("base too large: its ") + file + " file would reach " +
                       std::to_string(size) +
                       " bytes, beyond the 1 GiB that positions can address");
}

// A position that must fit the 31-bit integers of the base files.
int32_t position(uint64_t pos, const char* file) {
  if (pos > kMaxBaseFileSize) fail_too_large(file, pos);
  return static_cast<int32_t>(pos);
}

// One array of the base file, element by element, and its access entries.
//
// The body's length and word counts go in the whole-value header before the
// body, so a first pass measures every element; the second writes them. Each
// access entry is the previous one plus the measured size of the previous
// element, and the final entry must land exactly where the writing ended.
template <class Put>
int32_t write_array(io::OutputChannel& kvb_out, io::OutputChannel& acc_out, size_t n, Put&& put) {
  std::vector<uint32_t> sizes(n);
  code::Words words;
  words.add_block(n);
  uint64_t body = code::block_header_size(0, n);
  for (size_t i = 0; i < n; ++i) {
    code::CountingSink c;
    put(c, i, words);
    sizes[i] = static_cast<uint32_t>(std::min<uint64_t>(c.n, UINT32_MAX));
    body += c.n;
  }
  const uint64_t p = kvb_out.position();
  if (p + kWholeHeaderSize + body > kMaxBaseFileSize)
    fail_too_large("base", p + kWholeHeaderSize + body);

  write_whole_header(kvb_out, body, words);
  code::put_block_header(kvb_out, 0, n, code::Form::Whole);
  code::Words unused;
  uint64_t e = p + kWholeHeaderSize + code::block_header_size(0, n);
  for (size_t i = 0; i < n; ++i) {
    acc_out.write_int32(static_cast<int32_t>(e));
    put(kvb_out, i, unused);
    e += sizes[i];
  }
  if (e != kvb_out.position()) {
    std::fprintf(stderr, "Count error. Computed %lld. Found %lld.\n", static_cast<long long>(e),
                 static_cast<long long>(kvb_out.position()));
    std::fflush(stderr);
    std::exit(2);
  }
  return static_cast<int32_t>(p);
}

void write_base_file(io::OutputChannel& out, io::OutputChannel& acc, const BaseArrays& a) {
  out.write(layout::kMagic);
  const size_t counts[layout::kArrayCount] = {a.persons.size(), a.ascends.size(), a.families.size(),
                                              a.couples.size(), a.strings.size()};
  for (size_t c : counts) out.write_int32(position(c, "base"));
  const uint64_t q = out.position();
  for (int k = 0; k < layout::kArrayCount; ++k) out.write_int32(0);

  int32_t positions[layout::kArrayCount];
  positions[0] = write_array(out, acc, counts[0], [&](auto& s, size_t i, code::Words& w) {
    codec::put_person(s, a.persons[i], w);
  });
  positions[1] = write_array(out, acc, counts[1], [&](auto& s, size_t i, code::Words& w) {
    codec::put_ascend(s, a.ascends[i], w);
  });
  positions[2] = write_array(out, acc, counts[2], [&](auto& s, size_t i, code::Words& w) {
    codec::put_family(s, a.families[i], w);
  });
  positions[3] = write_array(out, acc, counts[3], [&](auto& s, size_t i, code::Words& w) {
    codec::put_couple(s, a.couples[i], w);
  });
  positions[4] = write_array(out, acc, counts[4], [&](auto& s, size_t i, code::Words& w) {
    codec::put_text(s, a.strings[i], w);
  });
  out.seek(q);
  for (int32_t p : positions) out.write_int32(p);
}

// A name table: an array of buckets, each an array of integers.
void write_buckets(io::OutputChannel& out, const index::Buckets& buckets) {
  code::Words words;
  words.add_block(buckets.size());
  uint64_t body = code::block_header_size(0, buckets.size());
  for (const auto& b : buckets) {
    words.add_block(b.size());
    body += code::block_header_size(0, b.size());
    for (int32_t x : b) body += code::int_size(x);
  }
  write_whole_header(out, body, words);
  code::put_block_header(out, 0, buckets.size(), code::Form::Whole);
  for (const auto& b : buckets) {
    code::put_block_header(out, 0, b.size(), code::Form::Whole);
    for (int32_t x : b) code::put_int(out, x);
  }
}

void write_name_index_file(io::OutputChannel& out, const BaseArrays& a) {
  progress("*** create name index\n");
  out.write_int32(0);
  write_buckets(out, index::build_name_index(a));
  const int32_t t = position(out.position(), "name index");
  progress("*** create strings of fsname\n");
  write_buckets(out, index::build_fsname_table(a));
  position(out.position(), "name index");
  out.seek(0);
  out.write_int32(t);
}

void write_string_index_file(io::OutputChannel& out, const BaseArrays& a) {
  progress("*** create string index\n");
  const index::StringHash hash = index::build_string_hash(a);
  out.write_int32(position(hash.heads.size(), "string index"));
  out.write_int32(0);
  out.write_int32(0);
  for (int32_t h : hash.heads) out.write_int32(h);
  for (int32_t l : hash.links) out.write_int32(l);
  const int32_t s = position(out.position(), "string index");
  progress("*** create surname index\n");
  NameMapCodec::write_whole(out, index::build_key_map(a, index::KeyField::Surname));
  const int32_t f = position(out.position(), "string index");
  progress("*** create first name index\n");
  NameMapCodec::write_whole(out, index::build_key_map(a, index::KeyField::FirstName));
  position(out.position(), "string index");
  out.seek(4);
  out.write_int32(s);
  out.write_int32(f);
  progress("*** ok\n");
}

// One file of the base being written: its temporary and final paths, the
// open file while it is written.
struct NewFile {
  std::string temp, final_path;
  std::unique_ptr<io::WritableFile> file;
  bool renamed = false;
};

// Flushes a channel and starts writing its file to the device, which then
// runs while the next files are built; make_durable waits for it.
void hand_over(io::OutputChannel& out, NewFile& f) {
  out.flush();
  f.file->start_sync();
}

void make_durable(NewFile& f) {
  f.file->sync();
  f.file->close();
}

}  // namespace

void write_base_arrays(std::string_view name, const BaseArrays& arrays, io::Env& env) {
  const std::string dir = layout::base_directory(name);
  try {
    env.make_dir(dir, 0755);
  } catch (const Error&) {
    // Most often it exists already; if it cannot be used, creating the files says so.
  }

  NewFile files[4] = {
      {io::join_path(dir, "1vb"), io::join_path(dir, layout::kBaseFile), nullptr},
      {io::join_path(dir, "1cc"), io::join_path(dir, layout::kAccessFile), nullptr},
      {io::join_path(dir, "1nx"), io::join_path(dir, layout::kNameIndexFile), nullptr},
      {io::join_path(dir, "1v2"), io::join_path(dir, layout::kStringIndexFile), nullptr}};
  auto clean_up = [&] {
    for (NewFile& f : files) {
      if (!f.file) continue;
      try {
        f.file->close();
      } catch (const Error&) {
      }
    }
    for (NewFile& f : files) {
      if (f.renamed || !env.exists(f.temp)) continue;
      io::remove_quietly(env, f.temp);
    }
  };

  try {
    for (NewFile& f : files) f.file = env.open_write(f.temp);
    {
      io::OutputChannel kvb_out(*files[0].file, 1 << 20);
      io::OutputChannel acc_out(*files[1].file, 1 << 20);
      write_base_file(kvb_out, acc_out, arrays);
      hand_over(kvb_out, files[0]);
      hand_over(acc_out, files[1]);
    }
    {
      io::OutputChannel out(*files[2].file, 1 << 20);
      write_name_index_file(out, arrays);
      hand_over(out, files[2]);
    }
    {
      io::OutputChannel out(*files[3].file, 1 << 20);
      write_string_index_file(out, arrays);
      hand_over(out, files[3]);
    }
    for (NewFile& f : files) make_durable(f);
    // Each rename replaces one old file atomically; until the first one the
    // directory holds the previous base unchanged. Between the first two, the
    // new base file stands beside the old access file: the arrays read whole
    // are still right (kv9, removed last, lays the same changes over them
    // again), elements read one by one through the access file are not, until
    // the access file follows or a later write_base completes.
    for (NewFile& f : files) {
      env.rename(f.temp, f.final_path);
      f.renamed = true;
    }
    env.sync_dir(dir);
  } catch (...) {
    clean_up();
    throw;
  }

  const std::string patches = io::join_path(dir, layout::kPatchFile);
  // Left in place after a failure, its changes would apply again over arrays
  // that already hold them.
  if (env.exists(patches)) io::remove_quietly(env, patches);
}

void write_base(std::string_view name, Base& base) {
  const BaseArrays& arrays = base.load_all_with_changes();
  base.close();
  write_base_arrays(name, arrays, base.env());
}

}  // namespace kvb
