// A whole base directory: the input packs its files (base_container.h) and
// they are laid in an in-memory Env. The base is then used as a program
// would use it:
//
//   open, fetch elements one by one, run the lookups, record a change and
//   write the patch file; open it again over those patches, load every array,
//   run the lookups again, export it as source text (in several ways, which
//   must agree on the text and on any failure) and as GEDCOM, and write the
//   whole base back.
//
// Loading on several threads, in parts of a few bytes, gives the same arrays
// or the same failure, and leaves the same arrays loaded, as on one thread;
// exporting on several threads gives the same text, and the same failure
// after the same text.
//
// Any step may refuse a corrupt base with a kvb::Error. What the library
// wrote itself must not be refused:
//   - the patch file written decodes;
//   - a base that was written opens, every element fetched through its access
//     file equals the element loaded whole, the loaded arrays equal the ones
//     it was written from, and its lookups succeed: each string is found by
//     find_string, and each person stands in its surname and first-name maps.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base_container.h"
#include "export/family_writer.h"
#include "fuzz_support.h"
#include "gedcom/selection.h"
#include "gedcom/writer.h"
#include "storage/base.h"
#include "storage/base_writer.h"
#include "storage/parallel.h"
#include "storage/patch_set.h"
#include "support/memory_env.h"
#include "support/reference_export.h"

namespace kvb::fuzz {
namespace {

using test::MemoryEnv;

constexpr const char* kName = "b";
constexpr const char* kDir = "b.kvb";
// How many elements, strings and map keys each check visits.
constexpr int32_t kSteps = 12;

// Runs a step that may fail on a corrupt base, or must not fail on a base the
// library wrote.
template <class Fn>
void step(bool trusted, const char* what, Fn&& fn) {
  if (trusted) {
    must(what, fn);
  } else {
    attempt(fn);
  }
}

template <class Array>
void fetch_ends(Array& a) {
  attempt([&] { a.get(0); });
  attempt([&] { a.get(a.count() - 1); });
  attempt([&] { a.get(a.count()); });
  attempt([&] { a.get(-1); });
}

// Walks a key index from a few starting texts, a bounded number of steps.
void walk(KeyIndex& index) {
  for (std::string_view from : {"", "?", "m", "\xff\xff"}) {
    std::optional<StringIndex> k = index.first_from(from);
    for (int32_t n = 0; k && n < kSteps; ++n) {
      index.find(*k);
      k = index.next_after(*k);
    }
  }
  index.find(0);
  index.next_after(0);
}

void lookups(Base& base, bool trusted) {
  step(trusted, "find_string", [&] {
    base.find_string("");
    base.find_string("?");
    base.find_string("Jean");
  });
  step(trusted, "persons_by_name", [&] {
    base.persons_by_name("Jean Dupont");
    base.persons_by_name("");
  });
  step(trusted, "strings_of_fsname", [&] {
    base.strings_of_fsname("Dupont");
    base.strings_of_fsname("");
  });
  step(trusted, "surname_index", [&] { walk(base.surname_index()); });
  step(trusted, "first_name_index", [&] { walk(base.first_name_index()); });
}

// Records a change of every kind, over the first elements where there are any.
void record_changes(Base& base) {
  Person p;
  attempt([&] { p = base.persons().get(0); });
  p.occurrence = 5;
  p.index = base.persons().count();
  base.set_person(base.persons().count(), p);
  Ascend a;
  attempt([&] { a = base.ascends().get(0); });
  base.set_ascend(0, a);
  Family f;
  attempt([&] { f = base.families().get(0); });
  f.index = kDeletedFamily;
  base.set_family(0, f);
  base.set_couple(0, Couple{0, 0});
  base.set_string(base.strings().count(), "Jean");
  base.add_person_name("Jean Dupont", 0);
}

// Each element fetched through the access file equals the element loaded whole.
template <class Array, class Slot>
void compare_fetched(Array& a, std::vector<typename Array::Record>& fetched, Slot&& slot,
                     const char* what) {
  for (size_t i = 0; i < fetched.size(); ++i) {
    if (!(fetched[i] == slot(a.load_all(), i))) broken("an element fetched alone differs", what);
  }
}

template <class Array>
std::vector<typename Array::Record> fetch_first(Array& a) {
  std::vector<typename Array::Record> out;
  for (int32_t i = 0; i < std::min(a.count(), kSteps); ++i) out.push_back(a.get(i));
  return out;
}

// The base written from `expected`: it must read back in every way.
void check_written(MemoryEnv& env, const BaseArrays& expected) {
  std::unique_ptr<Base> base;
  must("opening a written base", [&] { base = open_base(kName, env); });
  check(!base->family_patches_present() && base->patches().persons.empty(),
        "a written base kept patches");

  std::vector<Person> persons;
  std::vector<Ascend> ascends;
  std::vector<Family> families;
  std::vector<Couple> couples;
  std::vector<std::string> strings;
  must("fetching elements of a written base", [&] {
    persons = fetch_first(base->persons());
    ascends = fetch_first(base->ascends());
    families = fetch_first(base->families());
    couples = fetch_first(base->couples());
    strings = fetch_first(base->strings());
  });
  must("loading a written base", [&] { base->load_all(); });
  if (const char* diff = first_difference(base->arrays(), expected)) {
    broken("a written base reads back different", diff);
  }
  compare_fetched(
      base->persons(), persons, [](auto& t, size_t i) { return to_owned(t[i]); }, "persons");
  compare_fetched(
      base->ascends(), ascends, [](auto& t, size_t i) { return t[i]; }, "ascends");
  compare_fetched(
      base->families(), families, [](auto& t, size_t i) { return to_owned(t[i]); }, "families");
  compare_fetched(
      base->couples(), couples, [](auto& t, size_t i) { return t[i]; }, "couples");
  compare_fetched(
      base->strings(), strings, [](auto& t, size_t i) { return std::string(t[i]); }, "strings");

  lookups(*base, true);
  const BaseArrays& a = base->arrays();
  must("finding the strings of a written base", [&] {
    for (size_t i = 0; i < std::min<size_t>(a.strings.size(), kSteps); ++i) {
      const std::optional<StringIndex> j = base->find_string(a.strings[i]);
      if (!j || a.strings.text(*j) != a.strings[i]) broken("find_string misses a string");
    }
  });
  must("finding the persons of a written base in the key maps", [&] {
    for (size_t i = 0; i < std::min<size_t>(a.persons.size(), kSteps); ++i) {
      const PersonView p = a.persons[i];
      const std::vector<PersonIndex> by_surname = base->surname_index().find(p.surname);
      const std::vector<PersonIndex> by_first = base->first_name_index().find(p.first_name);
      if (std::find(by_surname.begin(), by_surname.end(), p.index) == by_surname.end()) {
        broken("a person is missing under its surname");
      }
      if (std::find(by_first.begin(), by_first.end(), p.index) == by_first.end()) {
        broken("a person is missing under its first name");
      }
    }
  });
}

// What an export left: the text, flushed after a failure too (as kvb2kv
// does), and the report of the failure, if any.
struct Exported {
  std::string text;
  std::string failure;
  friend bool operator==(const Exported&, const Exported&) = default;
};

// The origin files that have an output, as kvb2kv makes them: every one
// named by a family but -1, the mark of a slot no record filled.
std::vector<StringIndex> origin_files(const BaseArrays& a) {
  std::vector<StringIndex> keys;
  std::set<StringIndex> seen;
  for (size_t i = 0; i < a.families.size(); ++i) {
    const StringIndex key = a.families[i].origin_file;
    if (key != kNoIndex && seen.insert(key).second) keys.push_back(key);
  }
  return keys;
}

// Runs export(channel) through a buffer of the given size.
template <class Export>
Exported exported(size_t buffer, Export&& run_export) {
  MemoryEnv env;
  auto file = env.open_write("text");
  io::OutputChannel out(*file, buffer);
  Exported e;
  try {
    run_export(out);
  } catch (const Error& error) {
    e.failure = error.report();
  }
  out.flush();
  e.text = env.contents("text");
  return e;
}

Exported export_base_through(const BaseArrays& a, size_t buffer, unsigned threads = 1) {
  return exported(buffer, [&](io::OutputChannel& out) {
    OutputTable table;
    for (StringIndex key : origin_files(a)) table.add(key, out);
    export_base(a, table, threads);
  });
}

// The arrays with every person's index field moved off its position, a field
// the export does not read: each person then has its rarely filled fields
// stored apart, so that the export writes every person on its general path,
// through the person's whole view.
BaseArrays with_whole_views(const BaseArrays& a) {
  BaseArrays b;
  for (size_t i = 0; i < a.persons.size(); ++i) {
    PersonView p = a.persons[i];
    p.index = static_cast<PersonIndex>(-1 - static_cast<int64_t>(i));
    b.persons.push_back(p);
  }
  for (size_t i = 0; i < a.ascends.size(); ++i) b.ascends.push_back(a.ascends[i]);
  for (size_t i = 0; i < a.families.size(); ++i) b.families.push_back(a.families[i]);
  for (size_t i = 0; i < a.couples.size(); ++i) b.couples.push_back(a.couples[i]);
  for (size_t i = 0; i < a.strings.size(); ++i) b.strings.push_back(a.strings[i]);
  return b;
}

// Whether the plain export, whose walks and lists take time quadratic in
// the families and their lists, runs quickly on the arrays.
bool small_for_the_plain_export(const BaseArrays& a) {
  constexpr size_t kFamilies = 200, kListElements = 4000;
  if (a.families.size() > kFamilies) return false;
  size_t elements = 0;
  for (size_t i = 0; i < a.families.size(); ++i) elements += a.families[i].children.size();
  for (size_t i = 0; i < a.persons.size() && elements <= kListElements; ++i) {
    elements += a.persons.unions(i).size();
  }
  return elements <= kListElements;
}

// The export of the loaded arrays, every origin file into one channel, must
// not depend on the way it is made: the same text, and the same failure
// after the same text, through a small buffer (room for a whole line of a
// person only when the base's texts are short) and a common one, with every
// person written through its whole view, and by the plain export of
// tests/support/reference_export.h (on bases small enough for it).
void export_text(const BaseArrays& a) {
  const Exported common = export_base_through(a, 1 << 16);
  if (export_base_through(a, 320) != common) {
    broken("the source text depends on the output buffer's size");
  }
  for (unsigned threads : {2u, 7u}) {
    if (export_base_through(a, 320, threads) != export_base_through(a, 320)) {
      broken("the source text, or the failure, differs on several threads");
    }
  }
  if (export_base_through(with_whole_views(a), 1 << 16) != common) {
    broken("the source text of persons read from their rows differs from their whole views'");
  }
  if (small_for_the_plain_export(a)) {
    const Exported plain = exported(1 << 16, [&](io::OutputChannel& out) {
      std::map<StringIndex, test::ReferenceEntry> table;
      for (StringIndex key : origin_files(a)) table.emplace(key, test::ReferenceEntry{&out});
      test::reference_export(a, table);
    });
    if (plain != common) broken("the source text differs from the plain export's");
  }
}

// The GEDCOM of the loaded arrays, whole and with the living left out below
// the first person, through a buffer smaller than a line and a common one:
// both fail, or both give the same lines, none longer than 255 bytes.
void export_gedcom(const BaseArrays& a) {
  gedcom::SelectionOptions subset;
  subset.living = gedcom::Living::Omit;
  subset.current_year = 2000;
  if (a.persons.size() > 0) subset.descendants_of = {0};
  for (const gedcom::SelectionOptions& options : {gedcom::SelectionOptions{}, subset}) {
    std::optional<std::string> texts[2];
    const size_t buffers[2] = {64, 1 << 16};
    for (int k = 0; k < 2; ++k) {
      MemoryEnv env;
      auto file = env.open_write("ged");
      io::OutputChannel out(*file, buffers[k]);
      if (attempt([&] {
            const gedcom::Selection selection(a, options);
            gedcom::write_gedcom(out, a, selection, gedcom::Header{"0", "fuzz"});
            out.flush();
          })) {
        texts[k] = env.contents("ged");
      }
    }
    if (texts[0] != texts[1]) broken("the GEDCOM depends on the output buffer's size");
    if (!texts[0]) continue;
    size_t start = 0;
    while (start < texts[0]->size()) {
      const size_t end = texts[0]->find('\n', start);
      if (end == std::string::npos) broken("the GEDCOM does not end with a newline");
      if (end + 1 - start > 255) broken("a GEDCOM line is longer than 255 bytes");
      start = end + 1;
    }
  }
}

// The failure's report of fn, or "".
template <class Fn>
std::string failure_of(Fn&& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.report();
  }
  return "";
}

void compare_threaded_load(MemoryEnv& env, Base& single, const std::string& failure) {
  std::unique_ptr<Base> base;
  must("opening a base again", [&] { base = open_base(kName, env); });
  const std::string parted =
      failure_of([&] { base->load_all(LoadOptions{.threads = 3, .min_part_bytes = 1}); });
  if (parted != failure) broken("a base loads otherwise on several threads", parted);
  auto same = [](auto& x, auto& y) {
    return x.loaded() == y.loaded() && (!x.loaded() || same_tables(x.load_all(), y.load_all()));
  };
  if (!same(single.persons(), base->persons()) || !same(single.ascends(), base->ascends()) ||
      !same(single.families(), base->families()) || !same(single.couples(), base->couples()) ||
      !same(single.strings(), base->strings())) {
    broken("a base's arrays load otherwise on several threads");
  }
}

// The patch file as it came, decoded on several threads (however small):
// the same changes, or the same failure, as on one.
void compare_threaded_patches(MemoryEnv& env) {
  const std::string path = std::string(kDir) + "/kv9";
  if (!env.exists(path)) return;
  WholeBody body;
  if (!attempt([&] {
        auto f = env.open_read(path);
        io::InputChannel in(*f);
        body = read_whole_body(in);
      })) {
    return;
  }
  PatchSet one, many;
  const std::string failure = failure_of([&] { one = decode_patch_set(body); });
  parallel::Workers workers(3);
  if (failure_of([&] { many = decode_patch_set(body, &workers, 0); }) != failure) {
    broken("a patch file decodes otherwise on several threads", failure);
  }
  auto written = [](const PatchSet& p) {
    MemoryEnv out;
    auto f = out.open_write("/kv9");
    io::OutputChannel channel(*f);
    write_patch_set(channel, p);
    channel.flush();
    f->close();
    return out.contents("/kv9");
  };
  if (failure.empty() && written(one) != written(many)) {
    broken("a patch file decodes to other changes on several threads");
  }
}

void run(std::string_view input) {
  MemoryEnv env;
  unpack_base(input, env, kDir);
  compare_threaded_patches(env);

  std::unique_ptr<Base> base;
  if (!attempt([&] { base = open_base(kName, env); })) return;
  fetch_ends(base->persons());
  fetch_ends(base->ascends());
  fetch_ends(base->families());
  fetch_ends(base->couples());
  fetch_ends(base->strings());
  lookups(*base, false);

  record_changes(*base);
  must("writing the patch file", [&] { base->write_patches(); });
  must("reading the patch file written", [&] {
    auto f = env.open_read(std::string(kDir) + "/kv9");
    io::InputChannel in(*f);
    decode_patch_set(read_whole_body(in));
  });
  base.reset();

  if (!attempt([&] { base = open_base(kName, env); })) return;
  const std::string failure = failure_of([&] { base->load_all(); });
  compare_threaded_load(env, *base, failure);
  if (!failure.empty()) return;
  lookups(*base, false);
  export_text(base->arrays());
  export_gedcom(base->arrays());
  if (!attempt([&] { write_base(kName, *base); })) return;
  check_written(env, base->arrays());
}

}  // namespace
}  // namespace kvb::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvb::fuzz::run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
