// Reading the pieces of the source text: words, dates, titles, the
// description of a person and the names that stand for one. The inverse of
// export/source_writer.h; docs/source-format.md tells users the same.
//
// A line is read as words separated by single spaces (an empty word between
// two spaces is an empty text). The grammar, one line each:
//
//   family     fam PARENT +[DATE] [#mp WORD] [-[DATE]] PARENT
//   comment    comm TEXT                     the rest of the line, as stored
//   children   beg, then CHILD lines, then end
//   child      - [h|f] FIRST[.N] [SURNAME] DESCRIPTION
//   notes      notes SURNAME FIRST[.N], beg, the text's lines, end notes
//   PARENT     SURNAME FIRST[.N] DESCRIPTION | SURNAME FIRST[.N] 0
//
// WORD is a text with every space written '_', and a '_' before a first byte
// that may not begin a word (anything but a space, a digit, '?', an ASCII
// letter, 0xC0–0xDD or 0xE0–0xFD). ".N" is the occurrence number, written
// when it is not 0 and neither name is "?" (on notes lines whatever the
// names).
//
// DESCRIPTION is a sequence of items, each a word of its own:
//   {WORD}  first-name alias        #salias WORD  surname alias
//   (WORD)  public name             #photo WORD   photo
//   #nick WORD   nickname           #alias WORD   alias
//   [NAME:WORD:WORD[:DATE[:DATE[:N]]]]  title (NAME: * main, empty none, a WORD;
//                                        a DATE or N may be empty)
//   #occu WORD   occupation         #src WORD     sources
//   #bp WORD     birth place        #dp WORD      death place
//   BIRTH   DATE, !DATE (marked), or 0 (none, before a death)
//   DEATH   0 (dead, no date), mj, ? (not known), [k|m|e|s]DATE (dead)
// The first of BIRTH and DEATH met is the birth unless it can only be a
// death (mj, ?, a reason letter); the writer always puts the 0 placeholder
// before a death when there is no birth date.
//
// DATE: D/M/Y, M/Y, Y, ~Y, ?Y, <Y, >Y or Y|Y; Y is a year in decimal, "-0"
// for the year 0. Only what the date codec stores exactly, written as the
// writer writes it, is a date.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/datecode.h"
#include "records/records.h"
#include "storage/base_builder.h"

namespace kvb::compile {

// What is wrong with a line; the compiler adds where.
struct SyntaxError {
  std::string what;
};
[[noreturn]] void fail_syntax(std::string what);
// `what` and the word, quoted: bad date "31/2/x".
[[noreturn]] void fail_word(std::string_view what, std::string_view word);

// The words of a line, separated by single spaces.
void split_words(std::string_view line, std::vector<std::string_view>& words);

// A word back into its text: a leading '_' before a byte that may not begin
// a word is dropped, every other '_' is a space.
void decode_word(std::string_view word, std::string& text);

// The date a word stands for, or nothing when it is none.
std::optional<Date> parse_date(std::string_view word);
// A date of a birth or a death, failing as "bad date" when the word is none.
DateCode date_code(std::string_view word);
// A date of a marriage, a divorce or a title; empty gives no date.
OptDateCode opt_date_code(std::string_view word);

// The occurrence number of a first-name word "FIRST.N", split off when N is
// a number other than 0 in its decimal form: the word without it and N.
struct NumberedWord {
  std::string_view word;
  int32_t occurrence = 0;
};
NumberedWord split_occurrence(std::string_view word);

// Whether a child line's word after the first name begins the description
// (else it is the child's surname): an item's mark, a date or the 0
// placeholder.
bool begins_description(std::string_view word);

// The texts of the words of a block of lines, each under a number of its
// own, interned for the block alone: a small table that the lines of a block
// mostly hit, where the base's table of every text is large. Numbers stand
// where records hold string indexes, so that a description read is a Person
// whose texts are numbers of the block; each number also has the base's
// index of its text, looked up in the base once the block is read (resolve,
// while the base is only read), or -1 until the compiler gives it one
// (compile/line_parser.h). Reading a block touches nothing but the block.
class BlockStrings {
 public:
  static constexpr StringIndex kEmpty = 0;    // ""
  static constexpr StringIndex kUnknown = 1;  // "?"

  BlockStrings();
  // No texts but "" and "?", and the log empty.
  void clear();

  // The number of the text, the same for every call with the same text.
  StringIndex intern(std::string_view text);
  // Every number's index in `base` (which holds "" and "?"), or -1.
  void resolve(const BaseBuilder& base);
  // The texts without an index when resolved, and their bytes.
  size_t unresolved() const { return unresolved_; }
  size_t unresolved_bytes() const { return unresolved_bytes_; }
  // Keeps of the log's entries [begin, end) those without an index, moved
  // to `to` on (to <= begin) in their order; returns the end of those kept.
  uint32_t keep_unresolved(uint32_t begin, uint32_t end, uint32_t to);
  void truncate_log(uint32_t size) { log_.resize(size); }
  std::string_view text(StringIndex n) const {
    const auto i = static_cast<size_t>(n);
    return {bytes_.data() + starts_[i], starts_[i + 1] - starts_[i]};
  }
  size_t size() const { return index_.size(); }

  // The base's index of the text of number n, or -1.
  StringIndex index(StringIndex n) const { return index_[static_cast<size_t>(n)]; }
  void set_index(StringIndex n, StringIndex i) { index_[static_cast<size_t>(n)] = i; }

  // The numbers of every call of intern, in their order (repeated as
  // called); once resolved and kept, those without an index of the base.
  const std::vector<StringIndex>& log() const { return log_; }

 private:
  void grow();

  struct Slot {
    uint32_t tag = 0;
    StringIndex number = -1;  // -1: free
  };
  std::vector<Slot> slots_;
  std::string bytes_;
  std::vector<size_t> starts_;  // text n is bytes_[starts_[n], starts_[n + 1])
  std::vector<StringIndex> index_;
  std::vector<StringIndex> log_;
  size_t unresolved_ = 0, unresolved_bytes_ = 0;
};

// Reads descriptions into records, interning their texts in a block's table.
class DescriptionReader {
 public:
  explicit DescriptionReader(BlockStrings& strings) : strings_(strings) {}

  // The items of `words` into p's description fields, which must be clear
  // (the other fields are left as they are). Returns whether there was any.
  bool read(std::span<const std::string_view> words, Person& p);
  // The text of a word, interned.
  StringIndex word(std::string_view w);

 private:
  void title(std::string_view w, Person& p);

  BlockStrings& strings_;
  std::string text_;
  std::vector<std::string_view> parts_;
};

// The description fields of p (everything but names, occurrence, sex,
// unions, notes and index), cleared.
void clear_description(Person& p);
// Whether two persons have the same description fields.
bool same_description(const PersonView& a, const PersonView& b);

}  // namespace kvb::compile
