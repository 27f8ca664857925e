// A whole base directory: the input packs its files (base_container.h) and
// they are laid in an in-memory Env. The base is then used as a program
// would use it:
//
//   open, fetch elements one by one, run the lookups, record a change and
//   write the patch file; open it again over those patches, load every array,
//   run the lookups again, export it as source text and as GEDCOM, and write
//   the whole base back.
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
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base_container.h"
#include "export/family_writer.h"
#include "fuzz_support.h"
#include "gedcom/selection.h"
#include "gedcom/writer.h"
#include "storage/base.h"
#include "storage/base_writer.h"
#include "support/memory_env.h"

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

// The source text of the loaded arrays, every origin file into one channel,
// through buffers of two sizes: a small one, with room for a whole line of a
// person only when the base's texts are short, and a common one. The text
// must not depend on the buffer: both exports fail, or both give the same.
void export_text(const BaseArrays& a) {
  std::optional<std::string> texts[2];
  const size_t buffers[2] = {320, 1 << 16};
  for (int k = 0; k < 2; ++k) {
    MemoryEnv env;
    auto file = env.open_write("text");
    io::OutputChannel out(*file, buffers[k]);
    OutputTable table;
    for (size_t i = 0; i < a.families.size(); ++i) {
      const StringIndex key = a.families[i].origin_file;
      if (table.find(key) == nullptr) table.add(key, out);
    }
    if (attempt([&] {
          export_base(a, table);
          out.flush();
        })) {
      texts[k] = env.contents("text");
    }
  }
  if (texts[0] != texts[1]) broken("the source text depends on the output buffer's size");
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

void run(std::string_view input) {
  MemoryEnv env;
  unpack_base(input, env, kDir);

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
  if (!attempt([&] { base->load_all(); })) return;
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
