#include "gedcom/ged_import.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gedcom/ged_dates_in.h"
#include "gedcom/read_ahead.h"
#include "gedcom/xref_table.h"
#include "records/datecode.h"
#include "storage/base_builder.h"
#include "storage/error.h"
#include "storage/parallel.h"

namespace kvb::gedcom {
namespace {

constexpr uint32_t kNone = UINT32_MAX;

enum class Kind : uint8_t { Unknown, Person, Family, Note, Source, Object, Other };

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Person:
      return "a person (INDI)";
    case Kind::Family:
      return "a family (FAM)";
    case Kind::Note:
      return "a note (NOTE)";
    case Kind::Source:
      return "a source (SOUR)";
    case Kind::Object:
      return "a media object (OBJE)";
    case Kind::Other:
    case Kind::Unknown:
      break;
  }
  return "another record";
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// A line break, LF or CR, from a CONT, a control picture or the bytes of a
// value: a text that the source text prints as words, or on one line (a
// comment), holds none, as a line would end or a word be refused there.
bool is_line_break(char c) {
  return c == '\n' || c == '\r';
}

void to_one_line(std::string& s) {
  std::replace_if(s.begin(), s.end(), is_line_break, ' ');
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Tags of record keeping, left out.
bool is_record_keeping(std::string_view tag) {
  return tag == "CHAN" || tag == "RIN" || tag == "UID" || tag == "_UID";
}

uint32_t line32(uint64_t line) {
  return line > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(line);
}

// The children of a line that fields took: a handful, kept without
// allocating unless there are many.
class Taken {
 public:
  Taken() = default;
  Taken(std::initializer_list<size_t> lines) {
    for (const size_t l : lines) push_back(l);
  }
  void push_back(size_t line) {
    if (size_ < kInline) {
      inline_[size_] = line;
    } else {
      more_.push_back(line);
    }
    ++size_;
  }
  bool contains(size_t line) const {
    for (size_t k = 0; k < size_ && k < kInline; ++k) {
      if (inline_[k] == line) return true;
    }
    return std::find(more_.begin(), more_.end(), line) != more_.end();
  }

 private:
  static constexpr size_t kInline = 8;
  std::array<size_t, kInline> inline_{};
  size_t size_ = 0;
  std::vector<size_t> more_;
};

// A pointer met in a record: the record it names and where it was met.
struct Ref {
  uint32_t slot = kNone;
  uint32_t line = 0;
};

// A text that may hold pointers, put together once every record is read:
// literal parts, and parts that are the text of the record a pointer names.
struct Piece {
  std::string text;
  Ref ref;  // slot kNone for a literal part
  // A pointer's: the kind of record the field takes (Unknown: a pointer in
  // a fact kept as text, which may name any record), and whether its text
  // goes on one line (a line break becoming a space), as every part of a
  // fact, a source, a photo and a comment does.
  Kind want = Kind::Unknown;
  bool one_line = true;
};

class Text {
 public:
  void add(std::string_view s) {
    if (pieces_.empty() || pieces_.back().ref.slot != kNone) pieces_.emplace_back();
    pieces_.back().text += s;
  }
  void add(Ref r, Kind want, bool one_line) { pieces_.push_back(Piece{{}, r, want, one_line}); }
  // A part of another text: its literal text on one line.
  void add_part(Piece p) {
    if (p.ref.slot != kNone) return pieces_.push_back(std::move(p));
    to_one_line(p.text);
    add(p.text);
  }
  bool empty() const { return pieces_.empty(); }
  bool has_pointers() const {
    return std::any_of(pieces_.begin(), pieces_.end(),
                       [](const Piece& p) { return p.ref.slot != kNone; });
  }
  // The text when it holds no pointer.
  const std::string& literal() const {
    static const std::string kEmpty;
    return pieces_.empty() ? kEmpty : pieces_.front().text;
  }
  std::vector<Piece>& pieces() { return pieces_; }
  void clear() { pieces_.clear(); }

 private:
  std::vector<Piece> pieces_;
};

struct PendingFamily {
  OptDateCode marriage = 0;
  StringIndex marriage_place = 0;
  Divorce divorce;
  StringIndex comment = 0;  // unless deferred
  StringIndex origin_file = 0;
  Ref father, mother;
  uint32_t children_at = 0, children_count = 0;  // in child_refs_
  uint32_t line = 0;
};

// A text field of a person that holds pointers, or the note of one of its
// titles that is a NOTE record.
struct DeferredText {
  enum class Field : uint8_t { Notes, Sources, Photo, TitleNote };
  PersonIndex person;
  Field field;
  std::vector<Piece> pieces;
  uint32_t title = 0;  // TitleNote: the title's place among the person's
};

// Applies a title's note "nth: n", "title name: NAME", "main title" (lines
// in any order) to t; false, t unchanged, for a note with any other line.
template <class Intern>
bool title_note(std::string_view text, Title& t, Intern&& intern) {
  Title named = t;
  for (;;) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    int32_t n = 0;
    const auto got = std::from_chars(line.data() + std::min<size_t>(5, line.size()),
                                     line.data() + line.size(), n);
    if (line.starts_with("nth: ") && line.size() > 5 && got.ec == std::errc() &&
        got.ptr == line.data() + line.size() && n >= 0) {
      named.nth = n;
    } else if (line.starts_with("title name: ")) {
      std::string name(line.substr(12));
      to_one_line(name);  // a CR
      named.name = TitleName{TitleName::Kind::NamedTitle, intern(name)};
    } else if (line == "main title") {
      named.name = TitleName{TitleName::Kind::MainTitle, 0};
    } else {
      return false;
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  t = named;
  return true;
}

class Importer {
 public:
  Importer(Input& input, const std::string& name, ImportSummary& summary, uint64_t size_hint,
           unsigned threads)
      : reader_(input, name), summary_(summary), threads_(threads) {
    const std::string_view source = reader_.header().source;
    own_ = source == "kvbgedcom";
    summary_.header = reader_.header();
    if (size_hint > 0) reserve(size_hint);
  }

  BaseArrays run();

 private:
  // Room for what a file of that size may hold (a person takes some 64
  // bytes of a file at least, a family 256): the tables then never grow by
  // copying, which would hold them twice for a moment. Room that is not
  // used is never touched, so it costs no memory.
  void reserve(uint64_t file_size) {
    const size_t persons = file_size / 64 + 16, families = file_size / 256 + 16;
    builder_.reserve(persons, families, file_size / 32 + 16);
    first_famc_.reserve(persons);
    kind_.reserve(persons + families);
    target_.reserve(persons + families);
    families_.reserve(families);
    child_refs_.reserve(persons);
    fams_.reserve(persons);
  }

  // ---- Records ----
  void take(const Record& r);
  void individual(const Record& r);
  void family(const Record& r);
  void shared_text(const Record& r, Kind kind);

  // ---- Parts of a person ----
  void name(const Record& r, size_t c, bool primary);
  void birth(const Record& r, size_t c);
  void death(const Record& r, size_t c);
  void fact(const Record& r, size_t c);
  void title(const Record& r, size_t c);
  // The parts of line c that no field took (its children not in `taken`),
  // kept as a fact line "TAG value, …" when there are any.
  void rest(const Record& r, size_t c, const Taken& taken);

  // ---- Texts ----
  // A field that the source text prints as words (every field but notes and
  // comments): on one line, as a line break would cut the text or end a
  // word, which may not end with a CR: each one becomes a space, in every
  // file. Another program's field is trimmed too; the files of the export
  // keep their blanks.
  std::string_view clean(std::string_view s) {
    if (std::find_if(s.begin(), s.end(), is_line_break) != s.end()) {
      std::string& one_line = folded_.emplace_back(s);
      to_one_line(one_line);
      s = one_line;
    }
    return own_ ? s : trimmed(s);
  }
  // The value of line i of a field that takes no pointer: there a whole
  // value "@X@" is the text itself (a name "@I0@" that a program wrote
  // without doubling its "@"), not a pointer to drop. (A pointer of other
  // bytes than ASCII has that text as its value already, converted.)
  std::string_view text_of(const Record& r, size_t i) {
    const std::string_view p = r.pointer(i);
    if (p.empty() || !r.value(i).empty()) return r.value(i);
    return folded_.emplace_back("@" + std::string(p) + "@");
  }
  StringIndex intern(std::string_view s);
  // The readable text of line c and its subtree but the children in `taken`.
  void render(const Record& r, size_t c, Text& out, const Taken& taken = {});
  void keep_fact(const Record& r, size_t c) {
    ++summary_.kept_as_text[std::string(r.tag(c))];
    facts_.emplace_back();
    render(r, c, facts_.back());
  }
  void keep_date(std::string_view tag, std::string_view date) {
    ++summary_.dates_as_text;
    facts_.emplace_back();
    facts_.back().add(tag);
    facts_.back().add(" ");
    facts_.back().add(date);
  }

  // ---- Cross-references ----
  // A pointer to a submitter, whose record is not kept: counted, not kept
  // either, but it must name a record.
  void not_kept_ref(const Record& r, size_t c, std::string_view in) {
    ++summary_.not_kept[std::string(in) + std::string(r.tag(c))];
    unkept_refs_.push_back(ref(r, c));
  }
  uint32_t slot_of(std::string_view xref);
  Ref ref(const Record& r, size_t c) {
    return Ref{slot_of(r.pointer(c)), line32(r.line_number(c))};
  }
  // The record index a pointer names, which must be of kind k.
  int32_t resolve(Ref ref, Kind k);
  // Every pointer checked and made the index of its record, its line (no
  // longer needed) the record's kind; then the cross-references go.
  void resolve_all();
  // The texts of the records whose value points to another (forwards_).
  void follow_forwards();
  // Defines a record at its xref (the caller has checked it was not before).
  void define(const Record& r, Kind k, int32_t index);
  std::string resolved_text(Ref ref);
  std::string person_name(PersonIndex i) const {
    const auto [first, surname] = builder_.names(i);
    return std::string(builder_.text(first)) + " " + std::string(builder_.text(surname));
  }
  std::string put_together(std::vector<Piece>& pieces);
  // A text of the base in a message: its controls (C0, DEL, C1) written
  // \ddd, its other bytes ISO 8859-1, which the program converts for the
  // terminal.
  static std::string in_message(std::string_view text) {
    std::string out;
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == '\\') {
        out += printable(std::string_view(&ch, 1));
      } else {
        out += ch;
      }
    }
    return out;
  }

  // ---- At the end ----
  void add_families();
  void order_unions();
  void deferred_texts();
  void give_occurrences();
  void check_loops();

  [[noreturn]] void fail(uint64_t line, std::string_view what) const { reader_.fail(line, what); }

  Reader reader_;
  ImportSummary& summary_;
  unsigned threads_;  // more than 1: the file is read ahead on a thread of its own
  BaseBuilder builder_;
  struct CachedText {
    uint64_t hash = 0;
    StringIndex index = -1;
    std::string text;
  };
  static constexpr size_t kCachedText = 40;  // bytes
  std::vector<CachedText> cached_ = std::vector<CachedText>(size_t{1} << 14);
  XrefTable xrefs_;
  bool own_ = false;
  // The fields of the record being taken that clean() put on one line.
  std::deque<std::string> folded_;

  // Per cross-reference number.
  LargeVector<Kind> kind_;
  LargeVector<int32_t> target_;
  // The texts of NOTE, SOUR and OBJE records, and whether one points to each.
  std::vector<std::string> texts_;
  std::vector<uint8_t> used_;
  // A NOTE or SOUR record whose value is a pointer to a record of its kind.
  struct Forward {
    uint32_t text;  // in texts_
    Ref ref;
    Kind kind;
  };
  std::vector<Forward> forwards_;

  // Per person.
  LargeVector<Ref> first_famc_;
  LargeVector<std::pair<PersonIndex, Ref>> fams_, other_famc_;
  std::vector<DeferredText> deferred_;
  std::vector<std::pair<PersonIndex, std::string>> more_notes_;  // lines added at the end
  std::vector<Ref> unkept_refs_;                                 // pointers not kept, checked

  // Families, added once every person is; the line of each.
  LargeVector<PendingFamily> families_;
  LargeVector<uint32_t> family_lines_;
  LargeVector<Ref> child_refs_;
  std::vector<std::pair<uint32_t, std::vector<Piece>>> deferred_comments_;

  // The person being read.
  Person person_;
  Text notes_, sources_, photo_;
  std::vector<Text> facts_;
  std::vector<DeferredText> later_;  // its texts that hold pointers
  std::vector<Ref> fams_here_, famc_here_;
  bool birth_seen_ = false, death_seen_ = false, occupation_seen_ = false;
};

Taken children_of(const Record& r, size_t c, std::initializer_list<std::string_view> tags);

// ---- Cross-references ----

uint32_t Importer::slot_of(std::string_view xref) {
  const uint32_t s = xrefs_.number(xref);
  if (s >= kind_.size()) {
    kind_.resize(s + 1, Kind::Unknown);
    target_.resize(s + 1, -1);
  }
  return s;
}

void Importer::define(const Record& r, Kind k, int32_t index) {
  if (r.xref(0).empty()) return;
  const uint32_t s = slot_of(r.xref(0));
  kind_[s] = k;
  target_[s] = index;
}

int32_t Importer::resolve(Ref ref, Kind k) {
  const Kind found = kind_[ref.slot];
  if (found == k) [[likely]]
    return target_[ref.slot];
  const std::string name = "@" + printable(xrefs_.name(ref.slot)) + "@";
  if (found == Kind::Unknown) {
    fail(ref.line, "the pointer " + name + " names no record of the file");
  }
  fail(ref.line, "the pointer " + name + " names " + kind_name(found) + " where " + kind_name(k) +
                     " is wanted");
}

std::string Importer::resolved_text(Ref ref) {
  const auto k = static_cast<Kind>(ref.line);
  const auto i = static_cast<int32_t>(ref.slot);
  switch (k) {
    case Kind::Note:
    case Kind::Source:
    case Kind::Object:
      used_[static_cast<size_t>(i)] = 1;
      return texts_[static_cast<size_t>(i)];
    case Kind::Person:
      return person_name(i);
    case Kind::Family: {
      if (static_cast<size_t>(i) < builder_.family_count()) {
        const Couple c = builder_.couple(i);
        return person_name(c.father) + " & " + person_name(c.mother);
      }
      std::string s;
      for (const Ref& parent :
           {families_[static_cast<size_t>(i)].father, families_[static_cast<size_t>(i)].mother}) {
        if (!s.empty()) s += " & ";
        s += parent.slot == kNone ? "?" : person_name(static_cast<PersonIndex>(parent.slot));
      }
      return s;
    }
    case Kind::Unknown:
    case Kind::Other:
      break;
  }
  return {};
}

std::string Importer::put_together(std::vector<Piece>& pieces) {
  std::string s;
  for (Piece& p : pieces) {
    if (p.ref.slot == kNone) {
      s += p.text;
    } else if (p.one_line) {
      std::string t = resolved_text(p.ref);
      to_one_line(t);
      s += t;
    } else {
      s += resolved_text(p.ref);
    }
  }
  return s;
}

// ---- Texts ----

StringIndex Importer::intern(std::string_view s) {
  if (s.empty()) return 0;
  // Names, places and occupations come back again and again: the last
  // index of each short text is kept in a small table that stays in the
  // cache, by a hash of the text.
  if (s.size() > kCachedText) return builder_.intern(s);
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : s) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3ULL;
  CachedText& e = cached_[(h ^ h >> 29) & (cached_.size() - 1)];
  if (e.index >= 0 && e.hash == h && e.text == s) return e.index;
  e.hash = h;
  e.index = builder_.intern(s);
  e.text.assign(s);
  return e.index;
}

void Importer::render(const Record& r, size_t c, Text& out, const Taken& taken) {
  const auto one_line = [](std::string_view v) {
    std::string s(v);
    to_one_line(s);
    return s;
  };
  const auto value_of = [&](size_t i) {
    if (!r.pointer(i).empty()) {
      out.add(ref(r, i), Kind::Unknown, true);
    } else {
      out.add(one_line(trimmed(r.value(i))));
    }
  };
  // "TAG first part, second part, …"
  out.add(r.tag(c));
  bool first = true;
  if (!r.pointer(c).empty() || !trimmed(r.value(c)).empty()) {
    out.add(" ");
    value_of(c);
    first = false;
  }
  for (size_t i = c + 1; i < r.end(c);) {
    const std::string_view tag = r.tag(i);
    if (taken.contains(i)) {
      i = r.end(i);  // a child a field took, with its subtree
      continue;
    }
    const bool bare = r.is(i, "DATE") || r.is(i, "PLAC") || r.is(i, "TYPE");
    const bool empty = r.pointer(i).empty() && trimmed(r.value(i)).empty();
    if (!(bare && empty)) {
      out.add(first ? " " : ", ");
      first = false;
      if (!bare) out.add(tag);
      if (!empty) {
        if (!bare) out.add(" ");
        value_of(i);
      }
    }
    ++i;
  }
}

void Importer::rest(const Record& r, size_t c, const Taken& taken) {
  bool left = false;
  for (size_t i = c + 1; i < r.end(c); i = r.end(i)) {
    if (!taken.contains(i)) left = true;
  }
  if (!left) return;
  ++summary_.kept_as_text[std::string(r.tag(c))];
  facts_.emplace_back();
  render(r, c, facts_.back(), taken);
}

// ---- A person ----

// The children of line c with one of these tags, the first of each.
Taken children_of(const Record& r, size_t c, std::initializer_list<std::string_view> tags) {
  Taken found;
  for (const std::string_view tag : tags) {
    const size_t i = r.child(c, tag);
    if (i < r.end(c)) found.push_back(i);
  }
  return found;
}

// The marks under a FAMC or CHIL that only say the link is the ordinary
// one, a child by birth (PEDI birth; _FREL and _MREL Natural or birth,
// which some programs write on every link): nothing to keep. Other marks
// (adopted, foster…) are kept as text.
Taken ordinary_links(const Record& r, size_t c) {
  Taken found;
  for (size_t i = c + 1; i < r.end(c); i = r.end(i)) {
    const std::string_view v = trimmed(r.value(i));
    if ((r.is(i, "PEDI") && same_letters(v, "birth")) ||
        ((r.is(i, "_FREL") || r.is(i, "_MREL")) &&
         (same_letters(v, "Natural") || same_letters(v, "birth")))) {
      found.push_back(i);
    }
  }
  return found;
}

std::optional<int32_t> count_of(std::string_view v) {
  int32_t n = 0;
  const auto got = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || got.ec != std::errc() || got.ptr != v.data() + v.size() || n < 0) return {};
  return n;
}

void Importer::name(const Record& r, size_t c, bool primary) {
  const std::string_view value = text_of(r, c);
  std::string_view given = value, between, after;
  if (const size_t slash = value.find('/'); slash != std::string_view::npos) {
    given = value.substr(0, slash);
    const size_t close = value.find('/', slash + 1);
    between = value.substr(slash + 1, close == std::string_view::npos ? close : close - slash - 1);
    if (close != std::string_view::npos) after = trimmed(value.substr(close + 1));
  }
  Taken taken;
  std::optional<std::string_view> givn, surn, spfx, type;
  size_t type_line = 0;
  for (size_t i = c + 1; i < r.end(c); i = r.end(i)) {
    std::optional<std::string_view>* part = r.is(i, "GIVN")   ? &givn
                                            : r.is(i, "SURN") ? &surn
                                            : r.is(i, "SPFX") ? &spfx
                                            : r.is(i, "TYPE") ? &type
                                                              : nullptr;
    if (part && !*part) {
      *part = part == &type ? r.value(i) : text_of(r, i);
      // A TYPE is taken where it gives the kind of name (public, aka);
      // any other is kept as text.
      if (part == &type) {
        type_line = i;
      } else {
        taken.push_back(i);
      }
    }
  }
  if (type) type = trimmed(*type);
  // The export's own file names every part it has in GIVN and SURN.
  const std::string first(givn ? clean(*givn) : own_ ? std::string_view() : clean(given));
  std::string surname(surn ? clean(*surn) : own_ ? std::string_view() : clean(between));
  if (surn && spfx && !clean(*spfx).empty()) surname = std::string(clean(*spfx)) + " " + surname;
  // The name without its slashes, for an alias.
  const auto whole = [&] {
    std::string w;
    for (const std::string_view part : {trimmed(given), trimmed(between), after}) {
      if (part.empty()) continue;
      if (!w.empty()) w += ' ';
      w += part;
    }
    return w;
  };
  if (primary) {
    const auto unknown = [&](const std::string& n) { return n.empty() && !own_ ? "?" : n; };
    person_.first_name = intern(unknown(first));
    person_.surname = intern(unknown(surname));
    // The text after the slashes is a suffix, but where GIVN and SURN name
    // the parts and the value is just those parts, a '/' of a part ended
    // the surname early; the export's own file names every part it has.
    const bool parts_alone =
        own_ ||
        (givn && surn &&
         value == std::string(*givn) + " /" + (spfx ? std::string(*spfx) + " " : std::string()) +
                      std::string(*surn) + "/");
    if (!after.empty() && !parts_alone && r.child(c, "NSFX") == r.end(c)) {
      ++summary_.kept_as_text["NSFX"];
      facts_.emplace_back();
      facts_.back().add("NSFX ");
      facts_.back().add(after);
    }
  } else if (type && same_letters(*type, "public") && person_.public_name == 0) {
    person_.public_name = intern(first);
    taken.push_back(type_line);
  } else if (type && same_letters(*type, "aka")) {
    taken.push_back(type_line);
    const std::string_view my_first = builder_.text(person_.first_name);
    const std::string_view my_surname = builder_.text(person_.surname);
    // The export writes a first-name alias with its GIVN alone, a surname
    // alias with its SURN alone, an alias with neither. In other files a
    // first-name alias bears the person's surname, a surname alias the
    // person's first name; another name (Gramps writes an alias "Alias //"
    // with its GIVN) is an alias. A name of both (Gramps adds the GIVN to a
    // surname alias, so one equal to the person's surname reads so) is a
    // surname alias.
    if (own_ ? surn && !givn : surn && (!givn || clean(*givn) == my_first)) {
      person_.surname_aliases.push_back(intern(clean(*surn)));
    } else if (own_ ? givn && !surn
                    : givn && (surn ? clean(*surn) : clean(between)) == my_surname) {
      person_.first_name_aliases.push_back(intern(clean(*givn)));
    } else {
      person_.aliases.push_back(intern(clean(!givn && !surn && own_ ? value : whole())));
    }
  } else {
    person_.aliases.push_back(intern(clean(whole())));
  }
  for (size_t i = c + 1; i < r.end(c); i = r.end(i)) {
    if (r.is(i, "NICK")) {
      person_.nicknames.push_back(intern(clean(text_of(r, i))));
      taken.push_back(i);
    }
  }
  rest(r, c, taken);
}

void Importer::birth(const Record& r, size_t c) {
  if (birth_seen_) return keep_fact(r, c);
  birth_seen_ = true;
  Taken taken = children_of(r, c, {"DATE", "PLAC"});
  const size_t type = r.child(c, "TYPE");
  const bool marked = type < r.end(c) && trimmed(r.value(type)) == "MarkedBirthDate";
  if (marked) taken.push_back(type);
  const size_t place = r.child(c, "PLAC");
  if (place < r.end(c)) person_.birth_place = intern(clean(text_of(r, place)));
  const size_t d = r.child(c, "DATE");
  if (d < r.end(c)) {
    const std::string_view text = trimmed(r.value(d));
    const BaseDate b = base_date(text, own_);
    if (b.date) {
      person_.birth = Birth{marked ? Birth::Kind::MarkedBirthDate : Birth::Kind::BirthDate,
                            datecode::encode(*b.date)};
    }
    if (!b.exact) keep_date("BIRT", text);
  }
  rest(r, c, taken);
}

void Importer::death(const Record& r, size_t c) {
  if (death_seen_) return keep_fact(r, c);
  death_seen_ = true;
  Taken taken = children_of(r, c, {"DATE", "PLAC"});
  const size_t type = r.child(c, "TYPE");
  const bool mj = type < r.end(c) && trimmed(r.value(type)) == "DeadMj";
  if (mj) taken.push_back(type);
  const size_t age = r.child(c, "AGE");
  const bool young = age < r.end(c) && (same_letters(trimmed(r.value(age)), "CHILD") ||
                                        same_letters(trimmed(r.value(age)), "INFANT"));
  const size_t place = r.child(c, "PLAC");
  if (place < r.end(c)) person_.death_place = intern(clean(text_of(r, place)));
  DeathReason reason = DeathReason::ReasonNone;
  const size_t cause = r.child(c, "CAUS");
  if (cause < r.end(c)) {
    const std::string_view v = trimmed(r.value(cause));
    if (v == "Killed") reason = DeathReason::ReasonK;
    if (v == "Murdered") reason = DeathReason::ReasonM;
    if (v == "Executed") reason = DeathReason::ReasonE;
    if (v == "Disappeared") reason = DeathReason::ReasonS;
  }
  std::optional<Date> date;
  const size_t d = r.child(c, "DATE");
  if (d < r.end(c)) {
    const std::string_view text = trimmed(r.value(d));
    const BaseDate b = base_date(text, own_);
    date = b.date;
    if (!b.exact) keep_date("DEAT", text);
  }
  if (date) {
    person_.death = Death{Death::Kind::Dead, reason, datecode::encode(*date)};
    if (reason != DeathReason::ReasonNone) taken.push_back(cause);
  } else {
    person_.death = Death{mj || young ? Death::Kind::DeadMj : Death::Kind::DeadNoDate,
                          DeathReason::ReasonNone, 0};
    if (!mj && young) taken.push_back(age);
  }
  rest(r, c, taken);
}

void Importer::fact(const Record& r, size_t c) {
  const size_t t = r.child(c, "TYPE");
  const std::string_view type = t < r.end(c) ? trimmed(r.value(t)) : std::string_view();
  const std::string_view value = r.value(c);
  if (type == "occurrence") {
    const auto n = count_of(trimmed(value));
    if (!n) return keep_fact(r, c);
    person_.occurrence = *n;
  } else if (type == "nickname" || type == "Nickname") {  // the second, the export's before
    person_.nicknames.push_back(intern(clean(value)));
  } else if (type == "death" && trimmed(value) == "DeathUnknown" &&
             person_.death.kind == Death::Kind::NotDead) {
    person_.death = Death{Death::Kind::DeathUnknown, DeathReason::ReasonNone, 0};
  } else if (type == "death place" && person_.death_place == 0) {
    person_.death_place = intern(clean(value));
  } else {
    return keep_fact(r, c);
  }
  rest(r, c, {t});
}

void Importer::title(const Record& r, size_t c) {
  Title t;
  t.ident = intern(clean(text_of(r, c)));
  Taken taken = children_of(r, c, {"DATE", "PLAC"});
  const size_t d = r.child(c, "DATE");
  if (d < r.end(c)) {
    const std::string_view text = trimmed(r.value(d));
    const BasePeriod p = base_period(text, own_);
    const std::optional<OptDateCode> from = opt_code(p.from), to = opt_code(p.to);
    t.start_date = from.value_or(0);
    t.end_date = to.value_or(0);
    if (!p.exact || !from || !to) keep_date("TITL", text);
  }
  const size_t place = r.child(c, "PLAC");
  if (place < r.end(c)) t.place = intern(clean(text_of(r, place)));
  // The first NOTE, of the lines title_note reads; a note with any other
  // line is kept as text whole. A NOTE record is read once every record is.
  const size_t note = r.child(c, "NOTE");
  const auto by_intern = [&](std::string_view v) { return intern(v); };
  if (note < r.end(c) && !r.pointer(note).empty()) {
    later_.push_back(DeferredText{0,
                                  DeferredText::Field::TitleNote,
                                  {Piece{{}, ref(r, note), Kind::Note, false}},
                                  static_cast<uint32_t>(person_.titles.size())});
    taken.push_back(note);
  } else if (note < r.end(c) && title_note(r.value(note), t, by_intern)) {
    taken.push_back(note);
  }
  person_.titles.push_back(t);
  rest(r, c, taken);
}

void Importer::individual(const Record& r) {
  if (!r.xref(0).empty() && kind_[slot_of(r.xref(0))] != Kind::Unknown) {
    ++summary_.skipped_records;
    return;
  }
  // A person anew, its lists keeping their room.
  for (auto* list : {&person_.nicknames, &person_.aliases, &person_.first_name_aliases,
                     &person_.surname_aliases}) {
    list->clear();
  }
  person_.titles.clear();
  {
    Person blank;
    blank.nicknames.swap(person_.nicknames);
    blank.aliases.swap(person_.aliases);
    blank.first_name_aliases.swap(person_.first_name_aliases);
    blank.surname_aliases.swap(person_.surname_aliases);
    blank.titles.swap(person_.titles);
    person_ = std::move(blank);
  }
  later_.clear();
  notes_.clear();
  sources_.clear();
  photo_.clear();
  facts_.clear();
  birth_seen_ = death_seen_ = occupation_seen_ = false;
  bool named = false, sourced = false, pictured = false;
  std::vector<Ref>& fams = fams_here_;
  std::vector<Ref>& famc = famc_here_;
  fams.clear();
  famc.clear();
  for (size_t c = 1; c < r.end(0); c = r.end(c)) {
    const std::string_view tag = r.tag(c);
    const bool pointer = !r.pointer(c).empty();
    if (r.is(c, "NAME")) {
      name(r, c, !named);
      named = true;
    } else if (r.is(c, "SEX")) {
      const std::string_view v = trimmed(r.value(c));
      person_.sex = v == "M" ? Sex::Male : v == "F" ? Sex::Female : Sex::UnknownSex;
      if (v != "M" && v != "F" && v != "U" && !v.empty()) keep_fact(r, c);
    } else if (r.is(c, "BIRT")) {
      birth(r, c);
    } else if (r.is(c, "DEAT")) {
      death(r, c);
    } else if (r.is(c, "FACT")) {
      fact(r, c);
    } else if (r.is(c, "OCCU") && !occupation_seen_) {
      occupation_seen_ = true;
      person_.occupation = intern(clean(text_of(r, c)));
      rest(r, c, {});
    } else if (r.is(c, "TITL")) {
      title(r, c);
    } else if ((r.is(c, "FAMC") || r.is(c, "FAMS")) && pointer) {
      (r.is(c, "FAMC") ? famc : fams).push_back(ref(r, c));
      rest(r, c, ordinary_links(r, c));
    } else if (r.is(c, "NOTE")) {
      if (!notes_.empty()) notes_.add("\n");
      if (pointer) {
        notes_.add(ref(r, c), Kind::Note, false);
      } else {
        notes_.add(r.value(c));
      }
      rest(r, c, {});
    } else if (r.is(c, "SOUR") && !sourced) {
      sourced = true;
      if (pointer) {
        sources_.add(ref(r, c), Kind::Source, true);
      } else {
        sources_.add(clean(r.value(c)));
      }
      rest(r, c, {});
    } else if (r.is(c, "OBJE") && !pictured && (pointer || r.child(c, "FILE") < r.end(c))) {
      pictured = true;
      if (pointer) {
        photo_.add(ref(r, c), Kind::Object, true);
      } else {
        photo_.add(clean(r.value(r.child(c, "FILE"))));
      }
      rest(r, c, children_of(r, c, {"FILE", "FORM"}));
    } else if ((r.is(c, "SUBM") || r.is(c, "ANCI") || r.is(c, "DESI")) && pointer) {
      not_kept_ref(r, c, "INDI.");
    } else if (is_record_keeping(tag)) {
      ++summary_.not_kept[std::string(tag)];
    } else {
      keep_fact(r, c);
    }
  }
  if (!named) {
    person_.first_name = intern("?");
    person_.surname = intern("?");
  }
  // The notes: the NOTEs, then a line for each fact kept as text.
  Text& notes = notes_;
  for (Text& f : facts_) {
    if (!notes.empty()) notes.add("\n");
    for (Piece& p : f.pieces()) notes.add_part(std::move(p));
  }
  const auto field = [&](Text& t, StringIndex& s, DeferredText::Field which) {
    if (t.has_pointers()) {
      later_.push_back(DeferredText{0, which, std::move(t.pieces())});
    } else {
      s = intern(t.literal());
    }
  };
  field(notes, person_.notes, DeferredText::Field::Notes);
  field(sources_, person_.sources, DeferredText::Field::Sources);
  field(photo_, person_.photo, DeferredText::Field::Photo);

  const PersonIndex index = builder_.add_person(person_);
  ++summary_.persons;
  define(r, Kind::Person, index);
  for (DeferredText& d : later_) {
    d.person = index;
    deferred_.push_back(std::move(d));
  }
  first_famc_.push_back(famc.empty() ? Ref{} : famc.front());
  for (size_t k = 1; k < famc.size(); ++k) other_famc_.emplace_back(index, famc[k]);
  for (const Ref& f : fams) fams_.emplace_back(index, f);
}

// ---- A family ----

void Importer::family(const Record& r) {
  if (!r.xref(0).empty() && kind_[slot_of(r.xref(0))] != Kind::Unknown) {
    ++summary_.skipped_records;
    return;
  }
  PendingFamily f;
  f.line = line32(r.line_number(0));
  f.children_at = static_cast<uint32_t>(child_refs_.size());
  Text notes;
  bool marriage_seen = false;
  facts_.clear();
  const auto date_of = [&](size_t c, std::string_view tag) {
    const size_t d = r.child(c, "DATE");
    if (d == r.end(c)) return OptDateCode{0};
    const std::string_view text = trimmed(r.value(d));
    const BaseDate b = base_date(text, own_);
    const std::optional<OptDateCode> code = opt_code(b.date);
    if (!b.exact || !code) keep_date(tag, text);
    return code.value_or(0);
  };
  for (size_t c = 1; c < r.end(0); c = r.end(c)) {
    const std::string_view tag = r.tag(c);
    const bool pointer = !r.pointer(c).empty();
    if (r.is(c, "HUSB") && pointer && f.father.slot == kNone) {
      f.father = ref(r, c);
      rest(r, c, {});
    } else if (r.is(c, "WIFE") && pointer && f.mother.slot == kNone) {
      f.mother = ref(r, c);
      rest(r, c, {});
    } else if (r.is(c, "CHIL") && pointer) {
      child_refs_.push_back(ref(r, c));
      rest(r, c, ordinary_links(r, c));
    } else if (r.is(c, "MARR") && !marriage_seen) {
      marriage_seen = true;
      f.marriage = date_of(c, "MARR");
      const size_t p = r.child(c, "PLAC");
      if (p < r.end(c)) f.marriage_place = intern(clean(text_of(r, p)));
      rest(r, c, children_of(r, c, {"DATE", "PLAC"}));
    } else if (r.is(c, "DIV") && same_letters(trimmed(r.value(c)), "N")) {
      keep_fact(r, c);  // some programs' "did not divorce"
    } else if (r.is(c, "DIV") && f.divorce.kind == Divorce::Kind::NotDivorced) {
      f.divorce = Divorce{Divorce::Kind::Divorced, date_of(c, "DIV")};
      rest(r, c, children_of(r, c, {"DATE"}));
    } else if (r.is(c, "NOTE")) {
      if (!notes.empty()) notes.add(" ");
      if (pointer) {
        notes.add(ref(r, c), Kind::Note, true);
      } else {
        std::string v(r.value(c));
        to_one_line(v);
        notes.add(v);
      }
      rest(r, c, {});
    } else if (r.is(c, "EVEN") && f.origin_file == 0 && r.child(c, "TYPE") < r.end(c) &&
               trimmed(r.value(r.child(c, "TYPE"))) == "origin file") {
      f.origin_file = intern(clean(r.value(c)));
      rest(r, c, {r.child(c, "TYPE")});
    } else if (r.is(c, "SUBM") && pointer) {
      not_kept_ref(r, c, "FAM.");
    } else if (is_record_keeping(tag)) {
      ++summary_.not_kept[std::string(tag)];
    } else {
      keep_fact(r, c);
    }
  }
  f.children_count = static_cast<uint32_t>(child_refs_.size()) - f.children_at;
  // The comment: the NOTEs, then "; " and each fact kept as text.
  Text comment = std::move(notes);
  for (Text& t : facts_) {
    if (!comment.empty()) comment.add("; ");
    for (Piece& p : t.pieces()) comment.add_part(std::move(p));
  }
  facts_.clear();
  const auto index = static_cast<uint32_t>(families_.size());
  if (comment.has_pointers()) {
    deferred_comments_.emplace_back(index, std::move(comment.pieces()));
  } else {
    f.comment = intern(comment.literal());
  }
  define(r, Kind::Family, static_cast<int32_t>(index));
  families_.push_back(f);
  ++summary_.families;
}

void Importer::shared_text(const Record& r, Kind kind) {
  if (kind == Kind::Note) ++summary_.notes;
  // The text: a note's own; a source's TITL, else TEXT, else ABBR, else its
  // value; a media object's FILE. The rest of the record is counted.
  size_t chosen = r.end(0);
  if (kind == Kind::Source) {
    for (const char* tag : {"TITL", "TEXT", "ABBR"}) {
      chosen = r.child(0, tag);
      if (chosen < r.end(0)) break;
    }
  } else if (kind == Kind::Object) {
    chosen = r.child(0, "FILE");
  }
  for (size_t c = 1; c < r.end(0); c = r.end(c)) {
    if (c != chosen) ++summary_.not_kept[std::string(r.tag(0)) + "." + std::string(r.tag(c))];
  }
  std::string text;
  if (chosen < r.end(0)) {
    text = clean(r.value(chosen));
  } else if (kind == Kind::Note) {
    text = r.value(0);
  } else if (kind == Kind::Source) {
    text = clean(r.value(0));
  }
  if (r.xref(0).empty()) {
    ++summary_.unused_notes;
    return;
  }
  if (kind_[slot_of(r.xref(0))] != Kind::Unknown) {
    ++summary_.skipped_records;
    return;
  }
  // A note or source record whose text is its value, a pointer: its text
  // is that of the record of its kind it names, once every record is read.
  if (chosen == r.end(0) && kind != Kind::Object && !r.pointer(0).empty()) {
    forwards_.push_back(Forward{static_cast<uint32_t>(texts_.size()), ref(r, 0), kind});
    text.clear();
  }
  define(r, kind, static_cast<int32_t>(used_.size()));
  used_.push_back(0);
  texts_.push_back(std::move(text));
}

void Importer::follow_forwards() {
  constexpr uint32_t kOwn = UINT32_MAX;
  std::vector<uint32_t> next(forwards_.empty() ? 0 : texts_.size(), kOwn);
  for (const Forward& f : forwards_) {
    next[f.text] = static_cast<uint32_t>(resolve(f.ref, f.kind));
    used_[next[f.text]] = 1;
  }
  // Each chain of records takes the text of the one it ends at, walked once
  // (a record met again was given its text already); a loop ends at none
  // and gives no text.
  enum : uint8_t { kNew, kOnPath, kDone };
  std::vector<uint8_t> state(next.size(), kNew);
  std::vector<uint32_t> path;
  for (const Forward& f : forwards_) {
    path.clear();
    uint32_t i = f.text;
    while (next[i] != kOwn && state[i] == kNew) {
      state[i] = kOnPath;
      path.push_back(i);
      i = next[i];
    }
    const std::string text = state[i] == kOnPath ? std::string() : texts_[i];
    for (const uint32_t j : path) {
      texts_[j] = text;
      state[j] = kDone;
    }
  }
  forwards_ = {};
}

// ---- At the end ----

void Importer::resolve_all() {
  const auto to = [&](Ref& r, Kind k) {
    r = Ref{static_cast<uint32_t>(resolve(r, k)), static_cast<uint32_t>(k)};
  };
  // A field's pointer names the kind of record the field takes; one in a
  // fact kept as text any record of the file (a record not kept gives no
  // text).
  const auto piece = [&](Piece& p) {
    const Kind k = p.want != Kind::Unknown ? p.want : kind_[p.ref.slot];
    to(p.ref, k == Kind::Unknown ? Kind::Other : k);
  };
  for (Ref& r : first_famc_) {
    if (r.slot != kNone) to(r, Kind::Family);
  }
  for (auto& pr : other_famc_) to(pr.second, Kind::Family);
  for (auto& pr : fams_) to(pr.second, Kind::Family);
  for (Ref& r : child_refs_) to(r, Kind::Person);
  for (const Ref& r : unkept_refs_) {
    if (kind_[r.slot] == Kind::Unknown) resolve(r, Kind::Other);
  }
  unkept_refs_ = {};
  follow_forwards();
  for (PendingFamily& f : families_) {
    if (f.father.slot != kNone) to(f.father, Kind::Person);
    if (f.mother.slot != kNone) to(f.mother, Kind::Person);
  }
  for (DeferredText& d : deferred_) {
    for (Piece& p : d.pieces) {
      if (p.ref.slot != kNone) piece(p);
    }
  }
  for (auto& [f, pieces] : deferred_comments_) {
    for (Piece& p : pieces) {
      if (p.ref.slot != kNone) piece(p);
    }
  }
  xrefs_ = XrefTable();
  kind_ = {};
  target_ = {};
}

void Importer::add_families() {
  const size_t persons = builder_.person_count();
  // The family each person is a child of: its first FAMC, else the first
  // family that lists it. first_famc_[p] holds it from here on: `slot` the
  // family (kNone for none), `line` whether that family lists the person
  // (1), and whether it was given the person already (2).
  for (Ref& r : first_famc_) r.line = 0;
  std::vector<std::pair<PersonIndex, uint32_t>> elsewhere;  // other families of a child
  for (size_t f = 0; f < families_.size(); ++f) {
    const PendingFamily& pf = families_[f];
    for (uint32_t k = 0; k < pf.children_count; ++k) {
      const uint32_t c = child_refs_[pf.children_at + k].slot;
      Ref& choice = first_famc_[c];
      if (choice.slot == kNone) choice.slot = static_cast<uint32_t>(f);
      if (choice.slot == f) {
        choice.line = 1;
      } else {
        elsewhere.emplace_back(static_cast<PersonIndex>(c), static_cast<uint32_t>(f));
      }
    }
  }
  for (const auto& [p, r] : other_famc_) {
    if (r.slot != first_famc_[static_cast<size_t>(p)].slot) elsewhere.emplace_back(p, r.slot);
  }
  // The children a family does not list but whose FAMC names it, in family
  // order, then person order.
  std::vector<std::pair<uint32_t, PersonIndex>> unlisted;
  for (size_t p = 0; p < persons; ++p) {
    if (first_famc_[p].slot != kNone && first_famc_[p].line == 0) {
      unlisted.emplace_back(first_famc_[p].slot, static_cast<PersonIndex>(p));
    }
  }
  std::stable_sort(unlisted.begin(), unlisted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t next_unlisted = 0;

  // Room for the families and the unknown parents the missing ones take.
  size_t missing = 0;
  for (const PendingFamily& pf : families_) {
    missing += (pf.father.slot == kNone) + (pf.mother.slot == kNone);
  }
  builder_.reserve(persons + missing, families_.size(), child_refs_.size());
  size_t next_comment = 0;  // deferred_comments_ is in family order
  Family fields;
  for (size_t f = 0; f < families_.size(); ++f) {
    const PendingFamily& pf = families_[f];
    fields = Family{};
    fields.marriage = pf.marriage;
    fields.marriage_place = pf.marriage_place;
    fields.divorce = pf.divorce;
    fields.comment = pf.comment;
    if (next_comment < deferred_comments_.size() && deferred_comments_[next_comment].first == f) {
      fields.comment = intern(put_together(deferred_comments_[next_comment++].second));
    }
    fields.origin_file = pf.origin_file;
    for (uint32_t k = 0; k < pf.children_count; ++k) {
      const uint32_t c = child_refs_[pf.children_at + k].slot;
      Ref& choice = first_famc_[c];
      if (choice.slot == f && choice.line == 1) {
        choice.line = 2;
        fields.children.push_back(static_cast<PersonIndex>(c));
      }
    }
    for (; next_unlisted < unlisted.size() && unlisted[next_unlisted].first == f; ++next_unlisted) {
      fields.children.push_back(unlisted[next_unlisted].second);
    }
    const auto parent = [&](const Ref& r) {
      if (r.slot != kNone) return static_cast<PersonIndex>(r.slot);
      Person unknown;
      unknown.first_name = intern("?");
      unknown.surname = intern("?");
      ++summary_.unknown_parents;
      return builder_.add_person(unknown);
    };
    const PersonIndex father = parent(pf.father);
    const PersonIndex mother = parent(pf.mother);
    builder_.add_family(fields, father, mother);
  }
  // A further family of a child, in its notes.
  std::sort(elsewhere.begin(), elsewhere.end());
  elsewhere.erase(std::unique(elsewhere.begin(), elsewhere.end()), elsewhere.end());
  for (const auto& [p, f] : elsewhere) {
    const Couple c = builder_.couple(static_cast<FamilyIndex>(f));
    ++summary_.kept_as_text["FAMC"];
    more_notes_.emplace_back(p, "FAMC " + person_name(c.father) + " & " + person_name(c.mother));
  }
  // What only the families needed.
  family_lines_.reserve(families_.size());
  for (const PendingFamily& pf : families_) family_lines_.push_back(pf.line);
  families_ = {};
  child_refs_ = {};
  first_famc_ = {};
  other_famc_ = {};
  deferred_comments_ = {};
}

void Importer::order_unions() {
  // A person's unions: its FAMS in order, then its other families; the
  // builder's own order (the families' order) unless they differ.
  std::stable_sort(fams_.begin(), fams_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<PersonIndex, std::vector<FamilyIndex>>> orders;
  std::vector<FamilyIndex> order;
  for (size_t k = 0; k < fams_.size();) {
    const PersonIndex p = fams_[k].first;
    order.clear();
    for (; k < fams_.size() && fams_[k].first == p; ++k) {
      const auto f = static_cast<FamilyIndex>(fams_[k].second.slot);
      const Couple c = builder_.couple(f);
      if ((c.father == p || c.mother == p) &&
          std::find(order.begin(), order.end(), f) == order.end()) {
        order.push_back(f);
      }
    }
    if (!std::is_sorted(order.begin(), order.end())) orders.emplace_back(p, order);
  }
  fams_ = {};
  if (orders.empty()) return;
  // The other families of those persons, in order, from one pass.
  std::unordered_map<PersonIndex, size_t> at;
  for (size_t k = 0; k < orders.size(); ++k) at[orders[k].first] = k;
  std::vector<std::vector<FamilyIndex>> all(orders.size());
  for (size_t f = 0; f < builder_.family_count(); ++f) {
    const Couple c = builder_.couple(static_cast<FamilyIndex>(f));
    for (const PersonIndex p : {c.father, c.mother}) {
      const auto it = at.find(p);
      if (it != at.end() && (p == c.father || c.father != c.mother)) {
        all[it->second].push_back(static_cast<FamilyIndex>(f));
      }
    }
  }
  for (size_t k = 0; k < orders.size(); ++k) {
    auto& [p, o] = orders[k];
    for (const FamilyIndex f : all[k]) {
      if (std::find(o.begin(), o.end(), f) == o.end()) o.push_back(f);
    }
    builder_.set_unions(p, o);
  }
  fams_ = {};
}

void Importer::deferred_texts() {
  std::stable_sort(more_notes_.begin(), more_notes_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // By person, and the fields before the titles' notes, which may add to
  // the notes.
  std::stable_sort(deferred_.begin(), deferred_.end(), [](const auto& a, const auto& b) {
    const bool ta = a.field == DeferredText::Field::TitleNote;
    const bool tb = b.field == DeferredText::Field::TitleNote;
    return std::tie(a.person, ta) < std::tie(b.person, tb);
  });
  size_t d = 0, m = 0;
  while (d < deferred_.size() || m < more_notes_.size()) {
    const PersonIndex p = std::min(d < deferred_.size() ? deferred_[d].person : INT32_MAX,
                                   m < more_notes_.size() ? more_notes_[m].first : INT32_MAX);
    Person person = to_owned(builder_.person(p));
    std::string added;  // lines for the notes
    const auto add = [&](std::string_view line) {
      if (!added.empty()) added += '\n';
      added += line;
    };
    for (; d < deferred_.size() && deferred_[d].person == p; ++d) {
      DeferredText& t = deferred_[d];
      const std::string text = put_together(t.pieces);
      switch (t.field) {
        case DeferredText::Field::Notes:
          person.notes = intern(text);
          break;
        case DeferredText::Field::Sources:
          person.sources = intern(text);
          break;
        case DeferredText::Field::Photo:
          person.photo = intern(text);
          break;
        case DeferredText::Field::TitleNote: {
          Title& title = person.titles[t.title];
          if (!title_note(text, title, [&](std::string_view v) { return intern(v); })) {
            ++summary_.kept_as_text["TITL"];
            std::string line = "TITL " + std::string(builder_.text(title.ident)) + ", NOTE " + text;
            to_one_line(line);
            add(line);
          }
          break;
        }
      }
    }
    for (; m < more_notes_.size() && more_notes_[m].first == p; ++m) add(more_notes_[m].second);
    if (!added.empty()) {
      std::string notes(builder_.text(person.notes));
      if (!notes.empty()) notes += '\n';
      person.notes = intern(notes + added);
    }
    builder_.set_person(p, person);
  }
}

void Importer::give_occurrences() {
  // (first name, surname, occurrence, person), sorted: a repeated triple
  // after its first person gets the least number its name lacks.
  struct Key {
    StringIndex first, surname;
    int32_t occurrence;
    PersonIndex person;
  };
  // A name with an unknown part ("?") names no one in particular: such
  // persons keep their numbers.
  const StringIndex unknown = intern("?");
  std::vector<Key> keys;
  keys.reserve(builder_.person_count());
  for (size_t i = 0; i < builder_.person_count(); ++i) {
    const PersonView p = builder_.person(static_cast<PersonIndex>(i));
    if (p.first_name == unknown || p.surname == unknown) continue;
    keys.push_back(Key{p.first_name, p.surname, p.occurrence, static_cast<PersonIndex>(i)});
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return std::tie(a.first, a.surname, a.occurrence, a.person) <
           std::tie(b.first, b.surname, b.occurrence, b.person);
  });
  for (size_t k = 0; k < keys.size();) {
    size_t end = k;
    bool repeated = false;
    while (end < keys.size() && keys[end].first == keys[k].first &&
           keys[end].surname == keys[k].surname) {
      if (end > k && keys[end].occurrence == keys[end - 1].occurrence) repeated = true;
      ++end;
    }
    if (repeated) {
      // The numbers the name has, then the least free ones for the repeats.
      std::vector<int32_t> taken;
      std::vector<PersonIndex> renumber;
      for (size_t i = k; i < end; ++i) {
        if (i > k && keys[i].occurrence == keys[i - 1].occurrence) {
          renumber.push_back(keys[i].person);
        } else {
          taken.push_back(keys[i].occurrence);
        }
      }
      std::sort(renumber.begin(), renumber.end());
      int32_t next = 0;
      size_t t = 0;
      for (const PersonIndex p : renumber) {
        while (t < taken.size() && taken[t] <= next) {
          if (taken[t] == next) ++next;
          ++t;
        }
        Person person = to_owned(builder_.person(p));
        person.occurrence = next++;
        builder_.set_person(p, person);
        ++summary_.occurrences_given;
      }
    }
    k = end;
  }
}

void Importer::check_loops() {
  // Depth-first over the parents of each person, with a stack of its own:
  // a person met again while among the ancestors being walked closes a loop.
  const size_t n = builder_.person_count();
  std::vector<uint8_t> state(n, 0);  // 0 not seen, 1 being walked, 2 done
  struct Step {
    PersonIndex person;
    uint8_t next;  // 0: the father next, 1: the mother, 2: done
  };
  std::vector<Step> stack;
  for (size_t start = 0; start < n; ++start) {
    if (state[start] != 0) continue;
    stack.push_back(Step{static_cast<PersonIndex>(start), 0});
    state[start] = 1;
    while (!stack.empty()) {
      Step& s = stack.back();
      const std::optional<FamilyIndex> f = builder_.parents(s.person);
      if (!f || s.next == 2) {
        state[static_cast<size_t>(s.person)] = 2;
        stack.pop_back();
        continue;
      }
      const Couple c = builder_.couple(*f);
      const PersonIndex parent = s.next++ == 0 ? c.father : c.mother;
      if (state[static_cast<size_t>(parent)] == 1) {
        fail(family_lines_[static_cast<size_t>(*f)],
             "a loop of families: " + in_message(person_name(parent)) +
                 " is among their own ancestors");
      }
      if (state[static_cast<size_t>(parent)] == 0) {
        state[static_cast<size_t>(parent)] = 1;
        stack.push_back(Step{parent, 0});
      }
    }
  }
}

// A record of the file, in file order.
void Importer::take(const Record& r) {
  folded_.clear();
  // An INDI or FAM line holds no text: one that CONT or CONC lines right
  // under it (or the line itself) give is counted, not kept.
  if ((r.is(0, "INDI") || r.is(0, "FAM")) &&
      (!r.pointer(0).empty() || r.value(0).find_first_not_of(" \t\n") != std::string_view::npos)) {
    ++summary_.not_kept[std::string(r.tag(0)) + ".CONT"];
  }
  if (r.is(0, "INDI")) {
    individual(r);
  } else if (r.is(0, "FAM")) {
    family(r);
  } else if (r.is(0, "NOTE")) {
    shared_text(r, Kind::Note);
  } else if (r.is(0, "SOUR")) {
    shared_text(r, Kind::Source);
  } else if (r.is(0, "OBJE")) {
    shared_text(r, Kind::Object);
  } else {
    ++summary_.not_kept[std::string(r.tag(0))];
    if (!r.xref(0).empty() && kind_[slot_of(r.xref(0))] == Kind::Unknown) {
      define(r, Kind::Other, -1);
    }
  }
}

BaseArrays Importer::run() {
  {
    ReadAhead records(reader_, threads_ > 1);
    while (const Record* r = records.next()) take(*r);
  }
  resolve_all();
  add_families();
  check_loops();
  order_unions();
  deferred_texts();
  summary_.unused_notes += static_cast<uint64_t>(std::count(used_.begin(), used_.end(), 0));
  summary_.text = reader_.text_counts();
  summary_.after_trailer = reader_.lines_after_trailer();
  // What only the reading needed goes before the last passes, which take
  // memory of their own.
  texts_ = {};
  used_ = {};
  family_lines_ = {};
  deferred_ = {};
  more_notes_ = {};
  give_occurrences();
  std::optional<parallel::Workers> workers;
  if (threads_ > 1) workers.emplace(threads_);
  return builder_.finish(workers ? &*workers : nullptr);
}

}  // namespace

BaseArrays import_gedcom(Input& input, const std::string& name, ImportSummary& summary,
                         uint64_t size_hint, unsigned threads) {
  Importer importer(input, name, summary, size_hint, threads);
  return importer.run();
}

std::string summary_text(std::string_view program, const ImportSummary& s) {
  const std::string p = std::string(program) + ": ";
  std::string out = p + "read " + std::to_string(s.persons) + " persons, " +
                    std::to_string(s.families) + " families, " + std::to_string(s.notes) +
                    " notes\n";
  const auto counts = [&](const std::string& what, const std::map<std::string, uint64_t>& m) {
    if (m.empty()) return;
    out += p + what + ":";
    bool first = true;
    for (const auto& [tag, n] : m) {
      out += first ? " " : ", ";
      out += printable(tag) + " " + std::to_string(n);
      first = false;
    }
    out += '\n';
  };
  const auto line = [&](uint64_t n, const std::string& what) {
    if (n != 0) out += p + std::to_string(n) + " " + what + "\n";
  };
  counts("kept as text in notes and comments (no field for them)", s.kept_as_text);
  line(s.dates_as_text, "dates not exact, their text kept in notes and comments");
  counts("not kept", s.not_kept);
  line(s.unused_notes, "notes, sources or media objects that nothing points to, not kept");
  if (s.text.replaced != 0) {
    out += p + std::to_string(s.text.replaced) +
           " characters that ISO 8859-1 cannot hold replaced: " +
           std::to_string(s.text.replaced - s.text.unknown) + " by their closest form, " +
           std::to_string(s.text.unknown) + " by ?\n";
  }
  line(s.text.not_utf8, "texts not in UTF-8 as declared, read as Windows-1252");
  if (!s.header.char_known) {
    out += p + "CHAR " + printable(s.header.char_name) +
           " is not known: texts read as UTF-8, else as Windows-1252\n";
  }
  line(s.unknown_parents, "unknown persons made for a missing father or mother");
  line(s.occurrences_given, "occurrence numbers given to tell persons of one name apart");
  line(s.skipped_records, "records defined twice, the second skipped");
  line(s.after_trailer, "lines after the last line 0 TRLR, not read");
  return out;
}

}  // namespace kvb::gedcom
