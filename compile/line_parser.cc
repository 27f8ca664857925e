/*
 * Turns a block's text into lines, persons and descriptions whose texts are numbers of the block,
 * then maps those numbers to the base's indexes. parse() sends each line by its first word to the
 * reader for its kind, which appends the line's persons; a SyntaxError is kept with its line and
 * the next line is read. resolve() follows, and names_of() and description_of() give base indexes
 * once a line's texts are interned. Lines, persons and lists are counted apart from the vectors
 * that hold them, so parsing another block reuses their storage.
 */
#include "compile/line_parser.h"

#include <string>

#include "compile/line_reader.h"

namespace kvb::compile {
namespace {

// A line of more bytes could hold more words than the numbers of a block
// count.
constexpr size_t kLongestLine = size_t{1} << 31;

void split_line(std::string_view line, std::vector<std::string_view>& words) {
  if (line.size() >= kLongestLine) {
    fail_syntax("a line of more than " + std::to_string(kLongestLine - 1) + " bytes");
  }
  split_words(line, words);
  // A word ending in a CR would be written last on a line, at times, and
  // then read as the line's end: it would not come back.
  for (const std::string_view w : words) {
    if (!w.empty() && w.back() == '\r') fail_word("a carriage return ends the word", w);
  }
}

}  // namespace

void ParsedBlock::parse() {
  strings_.clear();
  line_count_ = 0;
  person_count_ = 0;
  list_count_ = 0;
  failures_.clear();
  size_t at = 0;
  std::string_view text_line;
  while (next_line(text, at, text_line)) {
    if (line_count_ == lines_.size()) lines_.emplace_back();
    ParsedLine& l = lines_[line_count_++];
    // The slot may hold a line of an earlier block: a flag, stage or person number left from it
    // would be taken for this line's.
    l = ParsedLine{};
    l.text = text_line;
    l.log_begin = static_cast<uint32_t>(strings_.log().size());
    try {
      if (text_line.starts_with("fam ")) {
        l.kind = ParsedLine::Kind::Family;
        family_line(l);
      } else if (text_line.starts_with("- ") || text_line == "-") {
        // A lone "-" counts as a child line too, so that it is reported as one without a name.
        l.kind = ParsedLine::Kind::Child;
        child_line(l);
      } else if (text_line.starts_with("notes ")) {
        l.kind = ParsedLine::Kind::Notes;
        notes_line(l);
      }
    } catch (const SyntaxError& e) {
      // The index the message gets by the push below. What the reader set before it threw stays in
      // l, above all fails_at, which is moved on before the step it covers.
      l.failure = static_cast<uint32_t>(failures_.size());
      failures_.push_back(e.what);
    }
    // Set after the catch, so that a line that failed part way still owns the texts it had
    // interned by then.
    l.log_end = static_cast<uint32_t>(strings_.log().size());
  }
}

void ParsedBlock::resolve(const BaseBuilder& base) {
  strings_.resolve(base);
  uint32_t kept = 0;
  for (size_t i = 0; i < line_count_; ++i) {
    ParsedLine& l = lines_[i];
    const uint32_t begin = kept;
    // Closes up the log line by line, in order, so each range starts where the last one kept ends:
    // ranges 0..3 and 3..5 with one and two texts unresolved become 0..1 and 1..3, and the log is
    // cut to 3.
    kept = strings_.keep_unresolved(l.log_begin, l.log_end, kept);
    l.log_begin = begin;
    l.log_end = kept;
  }
  strings_.truncate_log(kept);
}

// The reference holds only until the next call, which may move the vector; lines therefore keep a
// person's index.
ParsedPerson& ParsedBlock::next_person() {
  if (person_count_ == persons_.size()) persons_.emplace_back();
  ParsedPerson& p = persons_[person_count_++];
  p = ParsedPerson{};
  return p;
}

// Leaves the description in read_ as well, where parent() looks at it again before the next one is
// read.
bool ParsedBlock::describe(std::span<const std::string_view> words, ParsedPerson& p) {
  if (words.empty()) return false;
  Person& d = read_;
  clear_description(d);
  desc_.read(words, d);
  p.photo = d.photo;
  p.public_name = d.public_name;
  p.occupation = d.occupation;
  p.birth_place = d.birth_place;
  p.death_place = d.death_place;
  p.sources = d.sources;
  p.birth = d.birth;
  p.death = d.death;
  if (!d.nicknames.empty() || !d.aliases.empty() || !d.first_name_aliases.empty() ||
      !d.surname_aliases.empty() || !d.titles.empty()) {
    if (list_count_ == lists_.size()) lists_.emplace_back();
    // An entry may be left from an earlier block, so all five lists are assigned, empty ones
    // included.
    Person& l = lists_[list_count_];
    p.lists = static_cast<int32_t>(list_count_++);
    l.nicknames = d.nicknames;
    l.aliases = d.aliases;
    l.first_name_aliases = d.first_name_aliases;
    l.surname_aliases = d.surname_aliases;
    l.titles = d.titles;
  }
  return true;
}

Names ParsedBlock::names(StringIndex surname, std::string_view first_word, bool numbered) {
  return read_names(surname, first_word, numbered, BlockStrings::kUnknown,
                    [&](std::string_view w) { return desc_.word(w); });
}

// Needs at least two words, the surname and the first name, which family_line() makes sure of for
// both parents.
void ParsedBlock::parent(std::span<const std::string_view> w) {
  ParsedPerson& p = next_person();
  p.names = names(desc_.word(w[0]), w[1], false);
  p.described = describe(w.subspan(2), p);
  // A parent is described on its family line only when it has information;
  // items that are none (photo, surname aliases, sources, a placeholder)
  // leave one that prints nothing: an unknown death.
  if (p.described && !(w.size() == 3 && w[2] == "0") &&
      !has_information(view_of(read_), strings_)) {
    p.death = Death{Death::Kind::DeathUnknown, DeathReason::ReasonNone, 0};
  }
  // Runs from the start of the first word to the end of the second with what stands between, so
  // both must be views into the same line.
  p.names_text = std::string_view(w[0].data(), w[1].data() + w[1].size() - w[0].data());
}

void ParsedBlock::family_line(ParsedLine& l) {
  l.fails_at = Stage::Start;
  split_line(l.text, words_);
  const std::span<const std::string_view> w(words_);
  // The father's words run to the marriage mark, a word beginning with '+'
  // that is no item's text.
  size_t plus = 3;
  while (plus < w.size() && !w[plus].starts_with('+')) plus += w[plus].starts_with('#') ? 2 : 1;
  // The search can end one past the last word, when an item mark is the last and is skipped with
  // its missing text; hence >= and not ==.
  if (w.size() < 3 || plus >= w.size()) fail_syntax("a family line without its \"+\"");
  // Taken before the father is added; the mother is then the person after him.
  l.person = static_cast<uint32_t>(person_count_);
  l.fails_at = Stage::Father;
  parent(w.subspan(1, plus - 1));
  l.fails_at = Stage::Marriage;
  size_t i = plus;
  l.marriage = opt_date_code(w[i].substr(1));
  ++i;
  if (i < w.size() && w[i] == "#mp") {
    if (i + 1 >= w.size()) fail_word("no word after", w[i]);
    l.marriage_place = desc_.word(w[i + 1]);
    i += 2;
  }
  if (i < w.size() && w[i].starts_with('-')) {
    l.divorced = true;
    l.divorce = opt_date_code(w[i].substr(1));
    ++i;
  }
  if (i + 2 > w.size()) fail_syntax("a family line without its mother");
  l.fails_at = Stage::Mother;
  parent(w.subspan(i));
  l.fails_at = Stage::None;
}

void ParsedBlock::child_line(ParsedLine& l) {
  l.fails_at = Stage::Start;
  split_line(l.text, words_);
  const std::span<const std::string_view> w(words_);
  if (w.size() < 2) fail_syntax("a child line without a name");
  size_t i = 1;
  // With only two words, as in "- h", the letter is the child's name; in "- h Paul" it is the sex.
  if (w.size() >= 3 && (w[1] == "h" || w[1] == "f")) {
    l.sex = w[1] == "h" ? Sex::Male : Sex::Female;
    i = 2;
  }
  const std::string_view given = w[i++];
  const bool written = i < w.size() && !begins_description(w[i]);
  const std::string_view surname_word = written ? w[i++] : std::string_view();
  l.surname_written = written;
  l.person = static_cast<uint32_t>(person_count_);
  ParsedPerson& p = next_person();
  if (written) {
    p.names = names(desc_.word(surname_word), given, false);
  } else if (const NumberedWord f = split_occurrence(given); f.occurrence != 0 && f.word != "?") {
    // "Paul.2" waits for the father's surname, but "?.2" does not: with a "?" first name the
    // number is the name's own whatever the surname, so names() below can settle it.
    p.names_wait = true;
    p.first_word = given;
  } else {
    // The surname is the father's, which the compiler knows: whether a
    // number is the name's own does not depend on it here.
    p.names = names(BlockStrings::kEmpty, given, false);
  }
  p.described = describe(w.subspan(i), p);
  const std::string_view last = written ? surname_word : given;
  p.names_text = std::string_view(given.data(), last.data() + last.size() - given.data());
  l.fails_at = Stage::None;
}

// Here a final ".N" is read as the occurrence number even beside a "?" name, unlike on family and
// child lines.
void ParsedBlock::notes_line(ParsedLine& l) {
  l.fails_at = Stage::Start;
  split_line(l.text, words_);
  if (words_.size() != 3) fail_word("a notes line names one person, not", l.text.substr(6));
  l.person = static_cast<uint32_t>(person_count_);
  ParsedPerson& p = next_person();
  p.names = names(desc_.word(words_[1]), words_[2], true);
  p.names_text = l.text.substr(6);
  l.fails_at = Stage::None;
}

// Not for a person whose names wait: those are still the defaults, and first_word holds what was
// written.
Names ParsedBlock::names_of(const ParsedPerson& p) const {
  return Names{index(p.names.surname), index(p.names.first), p.names.occurrence, false};
}

void ParsedBlock::description_of(const ParsedPerson& p, Person& into) const {
  into.photo = index(p.photo);
  into.public_name = index(p.public_name);
  into.occupation = index(p.occupation);
  into.birth_place = index(p.birth_place);
  into.death_place = index(p.death_place);
  into.sources = index(p.sources);
  into.birth = p.birth;
  into.death = p.death;
  static const Person none;
  const Person& lists = p.lists < 0 ? none : lists_[static_cast<size_t>(p.lists)];
  auto texts = [&](const std::vector<StringIndex>& from, std::vector<StringIndex>& to) {
    // Sized even when there are no lists, so that a Person used again loses the texts of the one
    // before.
    to.resize(from.size());
    for (size_t k = 0; k < from.size(); ++k) to[k] = index(from[k]);
  };
  texts(lists.nicknames, into.nicknames);
  texts(lists.aliases, into.aliases);
  texts(lists.first_name_aliases, into.first_name_aliases);
  texts(lists.surname_aliases, into.surname_aliases);
  // Titles are copied whole, then their three texts are renumbered in place; the copy in lists_
  // keeps the block's numbers.
  into.titles = lists.titles;
  for (Title& t : into.titles) {
    t.name.name = index(t.name.name);
    t.ident = index(t.ident);
    t.place = index(t.place);
  }
}

}  // namespace kvb::compile
