// Reading a GEDCOM file (5.5.1, and the 5.5 and 5.5.5 files in the wild)
// one record at a time, its texts in ISO 8859-1.
//
// The lines, as read (lenient where files in the wild need it):
//
//   line       := [BLANKS] LEVEL BLANKS [XREF BLANKS] TAG [' ' VALUE] END
//   LEVEL      := decimal digits, 0 to 99, at most one above the level of
//                 the line before it
//   XREF       := '@' bytes other than '@' '@'
//   TAG        := the bytes up to a blank or the end of the line, read in
//                 capitals
//   VALUE      := every byte to the end of the line, blanks kept; "@@"
//                 stands for one '@'. A whole value "@X@" (not "@#…") is a
//                 pointer to the record whose XREF is @X@
//   END        := CR LF | CR | LF | the end of the file
//   BLANKS     := spaces and tabs
//
// Blank lines are skipped. A line "N CONT text" adds a line break and text to
// the value of the line of level N − 1 above it, "N CONC text" the text alone:
// they are folded into that line and never appear as lines of their own. A
// record is a line of level 0 with the lines after it of levels above 0. The
// file begins with the record "0 HEAD" and ends with the line "0 TRLR";
// anything after that line is not read (its lines are counted).
//
// Where the file says its encoding (a byte-order mark, CHAR in the header)
// and how texts become ISO 8859-1: charset_in.h. The header is read when the
// reader is made; a GEDCOM 7 file (GEDC VERS 7.x) is refused there.
//
// Every mistake of structure is an input error "FILE:LINE: what is wrong":
// a file that does not begin with "0 HEAD", a line that is not a GEDCOM line
// or jumps a level, a CONT or CONC with nothing to continue, a file cut short
// before "0 TRLR".
//
// Limits: a line may be of any length, and a record of any size; what is held
// is what was read (a record's bytes, a few words per line). Levels stop at
// 99; nothing recurses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gedcom/charset_in.h"
#include "storage/file_io.h"

namespace kvb::gedcom {

// Bytes of a file quoted in a message: printable ASCII as they are, every
// other byte (a control, a byte of the file's own encoding), '"' and '\\'
// written \ddd in decimal, so that a file cannot drive the terminal that the
// message reaches.
std::string printable(std::string_view bytes);

// The bytes of a GEDCOM file, read once from start to end.
class Input {
 public:
  virtual ~Input() = default;
  // Reads up to n bytes into buf; returns how many, 0 only at the end.
  virtual size_t read(char* buf, size_t n) = 0;
};

class FileInput final : public Input {
 public:
  explicit FileInput(io::SequentialFile& file) : file_(file) {}
  size_t read(char* buf, size_t n) override { return file_.read(buf, n); }

 private:
  io::SequentialFile& file_;
};

class StringInput final : public Input {
 public:
  explicit StringInput(std::string_view bytes) : bytes_(bytes) {}
  size_t read(char* buf, size_t n) override;

 private:
  std::string_view bytes_;
};

// A tag of at most four bytes as one integer, for quick comparisons; any
// longer tag is kLongTag, compared as text.
inline constexpr uint32_t kLongTag = UINT32_MAX;
constexpr uint32_t tag_code(std::string_view tag) {
  if (tag.size() > 4) return kLongTag;
  uint32_t code = 0;
  for (size_t i = 0; i < tag.size(); ++i) {
    code |= uint32_t{static_cast<unsigned char>(tag[i])} << (8 * i);
  }
  return code;
}

// A record: its lines in file order, each with its CONT and CONC folded in.
// Line 0 is the level-0 line; the lines of the subtree of line i are i + 1
// up to end(i), so its children are
//   for (size_t c = i + 1; c < r.end(i); c = r.end(c))
class Record {
 public:
  size_t size() const { return lines_.size(); }
  int level(size_t i) const { return lines_[i].level; }
  // The line number in the file (counted from 1).
  uint64_t line_number(size_t i) const { return lines_[i].line_number; }
  size_t end(size_t i) const { return lines_[i].end; }
  std::string_view tag(size_t i) const { return piece(lines_[i].tag); }
  // Whether line i has that tag.
  bool is(size_t i, std::string_view tag) const {
    const uint32_t code = tag_code(tag);
    return code != kLongTag ? lines_[i].code == code : this->tag(i) == tag;
  }
  // Without its '@'s; "" when the line has none.
  std::string_view xref(size_t i) const { return piece(lines_[i].xref); }
  // The record a value "@X@" points to (X), or "".
  std::string_view pointer(size_t i) const { return piece(lines_[i].pointer); }
  // The value in ISO 8859-1, CONT lines as '\n'; "" for a pointer of
  // ASCII bytes (one of other bytes has its whole value "@X@" here too).
  std::string_view value(size_t i) const { return piece(lines_[i].value); }

  // The first child of line i with that tag, or end(i).
  size_t child(size_t i, std::string_view tag) const;

  // Building (the reader).
  void clear();
  // The memory the record holds, kept when it is read into again.
  size_t held_bytes() const { return text_.capacity() + lines_.capacity() * sizeof(Line); }

 private:
  friend class Reader;
  struct Piece {
    size_t at = 0, size = 0;
  };
  struct Line {
    int level = 0;
    uint32_t code = 0;  // tag_code of the tag
    size_t end = 0;
    uint64_t line_number = 0;
    Piece tag, xref, pointer, value;
  };
  std::string_view piece(Piece p) const { return std::string_view(text_).substr(p.at, p.size); }

  std::vector<Line> lines_;
  std::string text_;
};

// What the header said.
struct HeaderInfo {
  Charset charset = Charset::Undeclared;
  std::string char_name;        // the CHAR value, "" without one
  bool char_known = true;       // false for a CHAR value not understood
  std::string byte_order_mark;  // "UTF-8", "UTF-16LE", "UTF-16BE" or ""
  std::string gedcom_version;   // GEDC VERS, "" without one
  std::string source;           // SOUR, the program that wrote the file
};

class Reader {
 public:
  // Reads the header of the file; `name` is the file's name in messages.
  Reader(Input& input, std::string name);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  const HeaderInfo& header() const { return header_; }
  // The record "0 HEAD".
  const Record& head() const { return head_; }

  // Reads the next record into r; false at "0 TRLR".
  bool next(Record& r);

  const TextCounts& text_counts() const { return decoder_.counts(); }
  // The lines after "0 TRLR" that hold anything, once next() has met it.
  uint64_t lines_after_trailer() const { return after_trailer_; }
  const std::string& name() const { return name_; }
  // The input error "NAME:LINE: what".
  [[noreturn]] void fail(uint64_t line_number, std::string_view what) const;

 private:
  class Bytes;
  // A line as read, its parts inside raw_.
  struct RawLine {
    int level = 0;
    uint64_t line_number = 0;
    Record::Piece tag, xref, value;
  };

  // Reads the next non-blank line: one of level 0 into next_raw_ and
  // next_line_ (First), any other onto raw_ and lines_ (Other).
  enum class Line { End, First, Other };
  Line read_line();
  bool next_physical_line(std::string_view& line);
  void parse(std::string_view line, uint64_t line_number);
  // Reads the rest of the current record (raw_ holds its first line).
  void collect_record();
  // Folds and converts the raw lines into r.
  void build(Record& r);
  void read_header();

  std::string name_;
  std::unique_ptr<Bytes> bytes_;
  TextDecoder decoder_;
  HeaderInfo header_;
  Record head_;

  // The lines of the record being read; the first line of the next record,
  // read to know where this one ends, is held apart.
  std::string raw_;
  std::vector<RawLine> lines_;
  std::string next_raw_;
  RawLine next_line_;
  bool has_next_ = false;
  bool at_trailer_ = false;
  uint64_t after_trailer_ = 0;

  // Physical lines.
  std::string_view chunk_;  // the bytes read last
  size_t pos_ = 0;          // in chunk_
  // The next LF and CR in chunk_ at or after some earlier position (the end
  // when there is none), or nullptr.
  const char* next_lf_ = nullptr;
  const char* next_cr_ = nullptr;
  std::string partial_;   // a line that crosses buffer refills
  bool skip_lf_ = false;  // the last line ended with CR: a LF next ends nothing
  uint64_t line_number_ = 0;
  // Building a record: for each line, its raw line and its chain of CONT
  // and CONC lines; a value being folded.
  std::vector<uint32_t> raw_of_node_, first_cont_, last_cont_, next_cont_;
  std::string scratch_;
};

}  // namespace kvb::gedcom
