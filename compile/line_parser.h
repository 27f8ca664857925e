// The lines of a source text parsed ahead of the compiler, a block of whole
// lines at a time, several blocks side by side.
//
// What a line says by itself needs nothing of the lines before it: its
// words, the names and descriptions of a family line's parents or of a
// child line, the names of a notes line. Who those names are, and which
// family a line belongs to, is the compiler's (compile/compiler.cc), which
// takes the parsed lines in order. A line is parsed as what its first word
// makes it look like, wherever it stands: one inside a notes block is the
// block's text all the same, and its parse goes unused. So a mistake found
// in parsing stays with the line, to be reported when the compiler reads the
// line there and as far as it got (see Stage).
//
// Texts: a block interns the texts of its words for itself (BlockStrings),
// and parsing reads nothing else, so that blocks are parsed while the
// compiler reads earlier ones. Once the compiler has read every line before
// the block, each number of the block gets the index the base then gives its
// text, if any (resolve); the compiler gives the others an index when it
// reaches a line that uses them, in the order the line interned them, so
// that the base's strings are numbered as if the text were read one line
// after the other.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compile/source_text.h"
#include "records/records.h"
#include "storage/base_builder.h"

namespace kvb::compile {

// The names on a line: a surname and a first name (numbers of the block
// while parsed, the base's indexes once the compiler has them), and the
// occurrence number.
struct Names {
  StringIndex surname = 0, first = 0;
  int32_t occurrence = 0;
  bool unknown = false;  // a name is "?" (the compiler says)
};

// The names of a first-name word after the surname `surname`, each text
// given its index by `intern` ("?" having `unknown`): a final ".N" is the
// occurrence number, except where the line gives no numbers (`numbered`
// false) and a name is "?": the writer gives none to a "?" name, so the dot
// is the name's own.
template <class Intern>
Names read_names(StringIndex surname, std::string_view first_word, bool numbered,
                 StringIndex unknown, Intern&& intern) {
  Names n;
  n.surname = surname;
  const NumberedWord f = split_occurrence(first_word);
  n.first = intern(f.word);
  n.occurrence = f.occurrence;
  if (!numbered && f.occurrence != 0 && (surname == unknown || n.first == unknown)) {
    n.first = intern(first_word);
    n.occurrence = 0;
  }
  return n;
}

// A parent of a family line, or the child of a child line.
struct ParsedPerson {
  Names names;
  // A child line without a surname whose first-name word ends in ".N": N is
  // an occurrence number unless the father's surname is "?", which the line
  // does not tell. Its names are then not parsed; the word is kept as written.
  bool names_wait = false;
  // The line holds a description of the person (or the lone " 0" of a parent).
  bool described = false;
  // Its description fields, texts as numbers of the block; the lists, which
  // few persons have, apart (ParsedBlock::description_of).
  int32_t lists = -1;
  StringIndex photo = 0, public_name = 0, occupation = 0, birth_place = 0, death_place = 0,
              sources = 0;
  Birth birth;
  Death death;
  std::string_view first_word;  // when its names wait
  std::string_view names_text;  // the names as written, for messages
};

// How far the compiler reads a line before its parse's mistake is reported:
// the mistakes of a family line before its father, its marriage and its
// mother are found where the compiler would find them reading it word by
// word; another line's mistake when the compiler takes it up.
enum class Stage : uint8_t { None, Start, Father, Marriage, Mother };

struct ParsedLine {
  enum class Kind : uint8_t { Other, Family, Child, Notes };
  Kind kind = Kind::Other;
  Stage fails_at = Stage::None;
  Sex sex = Sex::UnknownSex;            // a child line's
  bool surname_written = false;         // a child line's
  bool divorced = false;                // a family line's
  std::string_view text;                // the line, without its LF
  uint32_t person = 0;                  // its first person in ParsedBlock::persons
  uint32_t log_begin = 0, log_end = 0;  // its part of BlockStrings::log
  uint32_t failure = 0;                 // its mistake in ParsedBlock::failures
  OptDateCode marriage = 0, divorce = 0;
  StringIndex marriage_place = 0;
};

class ParsedBlock {
 public:
  // The block's text, whole lines (BlockReader).
  std::string text;

  // Parses `text`, touching nothing but this block.
  void parse();
  // The base's index of each text of the block, where it has one. `base`
  // is only read, and may be read by other blocks' calls at once.
  void resolve(const BaseBuilder& base);

  std::span<const ParsedLine> lines() const { return {lines_.data(), line_count_}; }
  const ParsedPerson& person(uint32_t i) const { return persons_[i]; }
  size_t person_count() const { return person_count_; }
  // The texts the base did not hold when the block was resolved.
  const BlockStrings& strings() const { return strings_; }
  const std::string& failure(const ParsedLine& l) const { return failures_[l.failure]; }

  // The line's texts that the base did not hold when the block was resolved
  // interned into it, in the order of the line. Then the base's index of a
  // number of the line.
  void intern_line(const ParsedLine& l, BaseBuilder& base) {
    for (uint32_t k = l.log_begin; k < l.log_end; ++k) {
      const StringIndex n = strings_.log()[k];
      if (strings_.index(n) < 0) strings_.set_index(n, base.intern(strings_.text(n)));
    }
  }
  StringIndex index(StringIndex n) const { return strings_.index(n); }
  // The names and description of a parsed person in the base's indexes (its
  // line interned).
  Names names_of(const ParsedPerson& p) const;
  void description_of(const ParsedPerson& p, Person& into) const;

 private:
  void family_line(ParsedLine& l);
  void child_line(ParsedLine& l);
  void notes_line(ParsedLine& l);
  ParsedPerson& next_person();
  // Reads a description into p; whether there was any.
  bool describe(std::span<const std::string_view> words, ParsedPerson& p);
  Names names(StringIndex surname, std::string_view first_word, bool numbered);
  void parent(std::span<const std::string_view> w);

  BlockStrings strings_;
  DescriptionReader desc_{strings_};
  Person read_;  // a description as read
  std::vector<ParsedLine> lines_;
  size_t line_count_ = 0;
  // Kept from block to block with what their vectors hold, so that parsing
  // a block takes no memory once the first blocks did.
  std::vector<ParsedPerson> persons_;
  size_t person_count_ = 0;
  std::vector<Person> lists_;  // the lists of descriptions that have any
  size_t list_count_ = 0;
  std::vector<std::string> failures_;
  std::vector<std::string_view> words_;
};

}  // namespace kvb::compile
