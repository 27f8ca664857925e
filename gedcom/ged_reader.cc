/*
 * Turns the bytes of a GEDCOM file into records, one tree of lines at a time. Bytes hands out
 * chunks, already UTF-8 where the input was UTF-16; next_physical_line cuts them into lines,
 * read_line splits a line into level, cross-reference, tag and value, and collect_record gathers
 * lines up to the next one of level 0. That line is read before the record is known to be
 * complete, so it waits in next_raw_ and next_line_ for the following call. build then makes the
 * tree and converts its texts. The constructor reads the header first, because its charset decides
 * how every later text is converted.
 */
#include "gedcom/ged_reader.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cstring>

#include "storage/error.h"

namespace kvb::gedcom {
namespace {

// Also sizes the table of open lines in build, so a level above it must be refused before it gets
// there.
constexpr int kMaxLevel = 99;
constexpr size_t kChunk = size_t{1} << 16;

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The result is a view into the same bytes, not a copy; build relies on this when it works out a
// pointer's offset by subtracting addresses.
std::string_view strip_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

bool is_continuation(std::string_view tag) {
  return tag == "CONT" || tag == "CONC";
}

// The pointer X of a whole value "@X@", or "".
std::string_view pointer_of(std::string_view value) {
  // "@I1@" gives "I1". "@@" is too short, "@a@b@" has an '@' inside, and a value such as
  // "@#DJULIAN@" opens a calendar escape, so none of these is a pointer.
  if (value.size() < 3 || value.front() != '@' || value.back() != '@' || value[1] == '#') return {};
  const std::string_view x = value.substr(1, value.size() - 2);
  if (x.find('@') != std::string_view::npos) return {};
  return x;
}

// A line shown in a message: its first bytes, quoted, every byte but
// printable ASCII written \ddd in decimal (printable()).
std::string shown(std::string_view line) {
  constexpr size_t kShown = 40;
  std::string out = "\"" + printable(line.substr(0, kShown)) + "\"";
  if (line.size() > kShown) out += "...";
  return out;
}

}  // namespace

std::string printable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // The quote and the backslash are escaped too, so that a quoted message stays unambiguous.
    // Byte 0xE9 is 233 and comes out as \233; a tab comes out as \009.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += ch;
    } else {
      out += '\\';
      out += static_cast<char>('0' + c / 100);
      out += static_cast<char>('0' + c / 10 % 10);
      out += static_cast<char>('0' + c % 10);
    }
  }
  return out;
}

// Gives 0 once all bytes are taken, which Bytes takes as the end of the input.
size_t StringInput::read(char* buf, size_t n) {
  const size_t got = std::min(n, bytes_.size());
  std::memcpy(buf, bytes_.data(), got);
  bytes_.remove_prefix(got);
  return got;
}

size_t Record::child(size_t i, std::string_view tag) const {
  // Lines lie in file order with each subtree directly after its head, so going from c to end(c)
  // visits direct children only. Without a match the result is end(i), which callers must compare
  // against before using it.
  for (size_t c = i + 1; c < end(i); c = end(c)) {
    if (is(c, tag)) return c;
  }
  return end(i);
}

void Record::clear() {
  lines_.clear();
  text_.clear();
}

// The bytes of the input in an encoding whose lines end in CR or LF: as they
// are, after a UTF-8 byte-order mark, or turned from UTF-16 into UTF-8.
class Reader::Bytes {
 public:
  Bytes(Input& input, const std::string& name) : input_(input), name_(name), buf_(kChunk, '\0') {
    // Enough bytes to see a byte-order mark or the zero byte of "0" in UTF-16.
    while (size_ < 4) {
      // A read may give fewer bytes than asked for, so it is repeated until four are there or the
      // input ends.
      const size_t got = input_.read(buf_.data() + size_, kChunk - size_);
      if (got == 0) break;
      size_ += got;
    }
    // 0x100 equals no byte, so a position past the end of a very short file matches none of the
    // tests below, not even the one for zero.
    const auto b = [&](size_t i) { return i < size_ ? static_cast<uint8_t>(buf_[i]) : 0x100; };
    if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
      mark_ = "UTF-8";
      pos_ = 3;
    } else if (b(0) == 0xFF && b(1) == 0xFE) {
      mark_ = "UTF-16LE";
      start_utf16("UTF-16LE", 2);
    } else if (b(0) == 0xFE && b(1) == 0xFF) {
      mark_ = "UTF-16BE";
      start_utf16("UTF-16BE", 2);
    } else if (b(0) == '0' && b(1) == 0) {
      // Without a mark, the "0" that begins a GEDCOM file shows the byte order. mark_ stays empty
      // here, so utf16() is what tells read_header of it.
      start_utf16("UTF-16LE", 0);
    } else if (b(0) == 0 && b(1) == '0') {
      start_utf16("UTF-16BE", 0);
    }
  }
  ~Bytes() {
    if (from_) ucnv_close(from_);
    if (to_) ucnv_close(to_);
  }

  // The byte-order mark found: "UTF-8", "UTF-16LE", "UTF-16BE" or "".
  const std::string& mark() const { return mark_; }
  bool utf16() const { return from_ != nullptr; }

  // The next bytes; empty at the end of the input.
  std::string_view next() {
    // The view points into buf_ or out_ and holds only until the following call, which overwrites
    // them.
    if (from_) return next_utf16();
    // The first call gives what the constructor read ahead, less the byte-order mark.
    if (pos_ < size_) {
      const std::string_view s(buf_.data() + pos_, size_ - pos_);
      pos_ = size_;
      return s;
    }
    size_ = input_.read(buf_.data(), kChunk);
    pos_ = size_;
    return std::string_view(buf_.data(), size_);
  }

 private:
  void start_utf16(const char* encoding, size_t skip) {
    UErrorCode status = U_ZERO_ERROR;
    from_ = ucnv_open(encoding, &status);
    if (U_SUCCESS(status)) to_ = ucnv_open("UTF-8", &status);
    if (U_FAILURE(status)) throw Error::failure(std::string("ICU: ") + u_errorName(status));
    // The mark is stepped over here, or it would be converted as a character in front of the first
    // level number.
    pos_ = skip;
    // A chunk of 65536 bytes is 32768 UTF-16 units of at most three UTF-8 bytes each, 98304 in
    // all, so 196608 bytes leave ample room.
    out_.resize(3 * kChunk);
  }

  std::string_view next_utf16() {
    for (;;) {
      if (done_) return {};
      char* target = out_.data();
      const char* source = buf_.data() + pos_;
      UErrorCode status = U_ZERO_ERROR;
      // The converters and the pivot buffer keep their state between calls, so a character split
      // between two chunks is put together again; that is why reset_ is true for the first call
      // only.
      ucnv_convertEx(to_, from_, &target, out_.data() + out_.size(), &source, buf_.data() + size_,
                     pivot_, &pivot_source_, &pivot_target_, pivot_ + kPivot, reset_, eof_,
                     &status);
      reset_ = false;
      pos_ = static_cast<size_t>(source - buf_.data());
      // A full output buffer is no error: its text is returned and the next call carries on from
      // pos_.
      if (status == U_BUFFER_OVERFLOW_ERROR) status = U_ZERO_ERROR;
      if (U_FAILURE(status)) {
        throw Error::input(name_ + ": the UTF-16 text cannot be read (" + u_errorName(status) +
                           ")");
      }
      // The end is reached only when the converter was told to flush, has used up its source and
      // left room in the output; a full output could mean that more is waiting.
      if (eof_ && pos_ == size_ && target < out_.data() + out_.size()) done_ = true;
      // An empty view means the end to the caller, so it is never returned while input remains;
      // the loop reads on instead. Text that comes with the last flush is still given out before
      // done_ takes effect.
      if (target > out_.data()) return std::string_view(out_.data(), target - out_.data());
      if (pos_ == size_ && !eof_) {
        size_ = input_.read(buf_.data(), kChunk);
        pos_ = 0;
        eof_ = size_ == 0;
      }
    }
  }

  Input& input_;
  // Refers to the Reader's own name_, which must be set before the Bytes is made and outlive it;
  // the same holds for the caller's input.
  const std::string& name_;
  std::string buf_;
  size_t size_ = 0, pos_ = 0;
  std::string mark_;

  // UTF-16 only.
  static constexpr size_t kPivot = 1024;
  UConverter* from_ = nullptr;
  UConverter* to_ = nullptr;
  std::string out_;
  UChar pivot_[kPivot];
  // These point into the object itself, so it must not be copied or moved; the Reader keeps it in
  // place behind a unique_ptr.
  UChar* pivot_source_ = pivot_;
  UChar* pivot_target_ = pivot_;
  bool reset_ = true, eof_ = false, done_ = false;
};

// Construction reads the whole header and throws an input error if it is not one that can be read.
Reader::Reader(Input& input, std::string name)
    : name_(std::move(name)),
      bytes_(std::make_unique<Bytes>(input, name_)),
      decoder_(Charset::Undeclared) {
  read_header();
}

// Defined here because destroying the unique_ptr needs the complete type Bytes.
Reader::~Reader() = default;

void Reader::fail(uint64_t line_number, std::string_view what) const {
  throw Error::input(name_ + ":" + std::to_string(line_number) + ": " + std::string(what));
}

// Gives the next line without its end, LF, CR or CR LF. The view points into chunk_ or partial_
// and holds until the next call. Blank lines are returned and counted too, so line numbers agree
// with the file.
bool Reader::next_physical_line(std::string_view& line) {
  bool partial = false;
  partial_.clear();
  for (;;) {
    if (pos_ == chunk_.size()) {
      chunk_ = bytes_->next();
      pos_ = 0;
      // The cached positions belong to the old chunk. Null compares below any place in the new
      // one, which forces a fresh search.
      next_lf_ = next_cr_ = nullptr;
      if (chunk_.empty()) {
        // A last line without a line end is still a line.
        if (!partial) return false;
        ++line_number_;
        line = partial_;
        return true;
      }
    }
    // The LF of a CR LF is skipped on the following pass, not at the CR, since the CR may be the
    // last byte of one chunk and the LF the first of the next.
    if (skip_lf_) {
      skip_lf_ = false;
      if (chunk_[pos_] == '\n') {
        ++pos_;
        // Back to the top, as this LF may have been the chunk's last byte.
        continue;
      }
    }
    const char* const begin = chunk_.data() + pos_;
    const char* const end = chunk_.data() + chunk_.size();
    // The next LF and the next CR, each looked for again only once passed:
    // a file of CR line ends is searched once for LFs.
    const auto next = [&](const char*& cached, char c) {
      if (cached < begin) {
        const void* found = std::memchr(begin, c, static_cast<size_t>(end - begin));
        cached = found ? static_cast<const char*>(found) : end;
      }
      return cached;
    };
    const char* const p = std::min(next(next_lf_, '\n'), next(next_cr_, '\r'));
    if (p == end) {
      // No line end in the rest of this chunk: the piece is put aside, since the next chunk
      // replaces these bytes.
      partial_.append(begin, end);
      partial = true;
      pos_ = chunk_.size();
      continue;
    }
    skip_lf_ = *p == '\r';
    pos_ = static_cast<size_t>(p - chunk_.data()) + 1;
    ++line_number_;
    if (partial) {
      partial_.append(begin, p);
      line = partial_;
    } else {
      line = std::string_view(begin, p - begin);
    }
    return true;
  }
}

// Parses the next line that is not blank. A line of deeper level is added to lines_ and raw_, the
// record being gathered; one of level 0 replaces next_line_ and next_raw_.
Reader::Line Reader::read_line() {
  std::string_view line;
  for (;;) {
    if (!next_physical_line(line)) return Line::End;
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) continue;  // a blank line
    line.remove_prefix(i);
    break;
  }
  const uint64_t n = line_number_;
  // LEVEL
  size_t i = 0;
  int level = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    // Adding stops once the level is past 99, so a long run of digits cannot overflow: "12345"
    // stops at 123 and is refused below.
    if (level <= kMaxLevel) level = level * 10 + (line[i] - '0');
    ++i;
  }
  if (i == 0 || (i < line.size() && !is_blank(line[i]))) {
    fail(n, "not a GEDCOM line (a level number, then a tag): " + shown(line));
  }
  if (level > kMaxLevel) fail(n, "level " + std::string(line.substr(0, i)) + " is beyond 99");
  while (i < line.size() && is_blank(line[i])) ++i;
  // [XREF]
  std::string_view xref;
  if (i < line.size() && line[i] == '@') {
    const size_t close = line.find('@', i + 1);
    if (close == std::string_view::npos) fail(n, "a cross-reference without its closing '@'");
    xref = line.substr(i + 1, close - i - 1);
    i = close + 1;
    if (i < line.size() && !is_blank(line[i])) fail(n, "no blank after the cross-reference");
    while (i < line.size() && is_blank(line[i])) ++i;
  }
  // TAG
  const size_t tag_at = i;
  while (i < line.size() && !is_blank(line[i])) ++i;
  const std::string_view tag = line.substr(tag_at, i - tag_at);
  if (tag.empty()) fail(n, "a line without a tag");
  // VALUE: after one blank.
  const std::string_view value = i < line.size() ? line.substr(i + 1) : std::string_view();

  // A line of level 0 begins the next record: it is held apart.
  std::string& arena = level == 0 ? next_raw_ : raw_;
  RawLine& out = level == 0 ? next_line_ : lines_.emplace_back();
  if (level == 0) next_raw_.clear();
  out = RawLine{level, n, {}, {}, {}};
  // Pieces are offsets, not views, because the arena may move as it grows and is later handed to
  // the record.
  const auto keep = [&](std::string_view s, Record::Piece& p) {
    p.at = arena.size();
    p.size = s.size();
    arena += s;
  };
  keep(tag, out.tag);
  // Tags are compared in upper case everywhere, so "Note" is stored as "NOTE". Only the stored
  // copy changes, and only ASCII letters.
  for (size_t k = out.tag.at; k < arena.size(); ++k) {
    if (arena[k] >= 'a' && arena[k] <= 'z') arena[k] = static_cast<char>(arena[k] - 'a' + 'A');
  }
  keep(xref, out.xref);
  keep(value, out.value);
  return level == 0 ? Line::First : Line::Other;
}

// Begins the record with the level 0 line held apart and takes lines up to the next such line. At
// the end of the input has_next_ stays false, which next() reports as a file cut short.
void Reader::collect_record() {
  // The held line's bytes go to the start of raw_, so the offsets in next_line_ stay right.
  raw_.assign(next_raw_);
  lines_.assign(1, next_line_);
  has_next_ = false;
  for (;;) {
    const Line l = read_line();
    if (l == Line::End) return;
    if (l == Line::First) {
      const std::string_view tag(next_raw_.data() + next_line_.tag.at, next_line_.tag.size);
      // Refused here so that build can count on a continuation having a level of at least 1, and
      // so a parent.
      if (is_continuation(tag)) {
        fail(next_line_.line_number,
             "a " + std::string(tag) + " line at level 0 continues nothing");
      }
      has_next_ = true;
      return;
    }
  }
}

// Works in two passes over the lines just collected: the first makes the nodes and chains the
// continuations to them, the second settles each node's value once all its continuations are
// known.
void Reader::build(Record& r) {
  r.lines_.clear();
  // The record's text begins as the raw bytes of its lines: tags, xrefs and
  // values that need no change are read there; the others are appended.
  r.text_.swap(raw_);
  const std::string& bytes = r.text_;
  const auto raw = [&](Record::Piece p) { return std::string_view(bytes).substr(p.at, p.size); };
  // The structure: which line each CONT and CONC continues, where each
  // subtree ends.
  constexpr uint32_t kNone = UINT32_MAX;
  const size_t n = lines_.size();
  raw_of_node_.clear();
  first_cont_.clear();
  last_cont_.clear();
  next_cont_.assign(n, kNone);
  // open[d] is the node last begun at level d, meaningful only for d up to depth.
  size_t open[kMaxLevel + 1];
  int depth = -1;
  for (size_t k = 0; k < n; ++k) {
    const RawLine& l = lines_[k];
    if (l.level > depth + 1) {
      fail(l.line_number, "a line of level " + std::to_string(l.level) + " after one of level " +
                              std::to_string(depth) + " (a level rises by one at most)");
    }
    // A line ends every open node of its own level or deeper. For levels 0 1 2 1, the last line,
    // node 3, sets the end of nodes 1 and 2 to 3; the loop after the last line gives nodes 0 and 3
    // the end 4.
    for (int d = depth; d >= l.level; --d) r.lines_[open[d]].end = r.lines_.size();
    if (is_continuation(raw(l.tag))) {
      const size_t parent = open[l.level - 1];
      if (first_cont_[parent] == kNone) {
        first_cont_[parent] = static_cast<uint32_t>(k);
      } else {
        next_cont_[last_cont_[parent]] = static_cast<uint32_t>(k);
      }
      last_cont_[parent] = static_cast<uint32_t>(k);
      // A continuation is no node and can have no children: after a CONT of level 2 the depth is
      // 1, so a line of level 3 is refused.
      depth = l.level - 1;
      continue;
    }
    open[l.level] = r.lines_.size();
    depth = l.level;
    Record::Line line;
    line.level = l.level;
    line.line_number = l.line_number;
    r.lines_.push_back(line);
    raw_of_node_.push_back(static_cast<uint32_t>(k));
    first_cont_.push_back(kNone);
    last_cont_.push_back(kNone);
  }
  for (int d = depth; d >= 0; --d) r.lines_[open[d]].end = r.lines_.size();

  // The texts.
  std::string& text = r.text_;
  for (size_t i = 0; i < r.lines_.size(); ++i) {
    Record::Line& line = r.lines_[i];
    const RawLine& l = lines_[raw_of_node_[i]];
    line.tag = l.tag;
    line.code = tag_code(raw(l.tag));
    line.xref = l.xref;
    const std::string_view own = raw(l.value);
    // A value with continuations is never taken as a pointer, even if its first line looks like
    // one.
    if (first_cont_[i] == kNone) {
      // Blanks around a pointer are no part of it: files in the wild end
      // lines with a space or a tab, or put two before the value.
      const std::string_view bare = strip_blanks(own);
      const std::string_view x = pointer_of(bare);
      const bool ascii = std::all_of(own.begin(), own.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      if (!x.empty()) {
        line.pointer =
            Record::Piece{l.value.at + static_cast<size_t>(x.data() - own.data()), x.size()};
        // A pointer of other bytes than ASCII keeps its value too, converted
        // as any value is: where a text goes (a name "@Jé@") that is the
        // text, and the pointer's bytes are the file's, in its encoding.
        if (ascii) continue;
      } else if (own.find('@') == std::string_view::npos && ascii) {
        line.value = l.value;  // the same bytes in every encoding
        continue;
      }
    }
    // Copied first, because appending to text may move the bytes that own points to. Joining
    // before the conversion also makes whole an "@@" or a multi-byte character that a CONC split.
    scratch_.assign(own);
    for (uint32_t c = first_cont_[i]; c != kNone; c = next_cont_[c]) {
      // CONC adds nothing between the parts: "ab", CONC "cd", CONT "e" gives "abcd", a line break,
      // "e".
      if (raw(lines_[c].tag) == "CONT") scratch_ += '\n';
      scratch_ += raw(lines_[c].value);
    }
    // "@@" is one '@'.
    if (scratch_.find("@@") != std::string::npos) {
      // Done in place, as out never passes k. Pairs are taken from the left, so "@@@" becomes
      // "@@".
      size_t out = 0;
      for (size_t k = 0; k < scratch_.size(); ++k) {
        scratch_[out++] = scratch_[k];
        if (scratch_[k] == '@' && k + 1 < scratch_.size() && scratch_[k + 1] == '@') ++k;
      }
      scratch_.resize(out);
    }
    // Converted text goes after all that is there, so the offsets of earlier pieces stay valid.
    line.value.at = text.size();
    decoder_.append_latin1(scratch_, text);
    line.value.size = text.size() - line.value.at;
  }
}

// The order matters: the header's raw lines are searched for the charset, the decoder is set, and
// only then does build convert the header's own texts.
void Reader::read_header() {
  const Line first = read_line();
  if (first == Line::End) fail(1, "not a GEDCOM file: it is empty");
  if (first == Line::Other ||
      std::string_view(next_raw_).substr(next_line_.tag.at, next_line_.tag.size) != "HEAD") {
    fail(line_number_, "not a GEDCOM file: it does not begin with \"0 HEAD\"");
  }
  collect_record();

  header_.byte_order_mark = bytes_->mark();
  const auto raw = [&](Record::Piece p) { return std::string_view(raw_).substr(p.at, p.size); };
  // The level 1 tag in force, so that a VERS under SOUR, a program's version, is not taken for
  // that of GEDC.
  std::string_view level1;
  uint64_t version_line = 0;
  for (const RawLine& l : lines_) {
    const std::string_view tag = raw(l.tag);
    if (l.level == 1) {
      level1 = tag;
      if (tag == "CHAR") header_.char_name = strip_blanks(raw(l.value));
    } else if (l.level == 2 && level1 == "GEDC" && tag == "VERS") {
      header_.gedcom_version = strip_blanks(raw(l.value));
      version_line = l.line_number;
    }
  }
  if (!header_.gedcom_version.empty() && header_.gedcom_version[0] == '7') {
    fail(version_line, "a GEDCOM " + printable(header_.gedcom_version) +
                           " file: only GEDCOM 5.5.1 (and 5.5, 5.5.5) can be read");
  }
  // A byte-order mark or UTF-16 input outweighs the CHAR line: the bytes handed on are UTF-8 by
  // now, whatever CHAR says.
  if (!header_.byte_order_mark.empty() || bytes_->utf16()) {
    header_.charset = Charset::Utf8;
  } else if (!header_.char_name.empty()) {
    header_.charset = charset_of_name(header_.char_name, &header_.char_known);
  }
  decoder_.set_charset(header_.charset);
  build(head_);
  const size_t source = head_.child(0, "SOUR");
  if (source < head_.end(0)) header_.source = strip_blanks(head_.value(source));
}

// Fills r with the next record and returns true, or returns false at the trailer and on each call
// after it. A file that ends without TRLR is an error, not a normal end.
bool Reader::next(Record& r) {
  if (at_trailer_) return false;
  if (!has_next_) {
    fail(line_number_, "the file ends before its last line \"0 TRLR\": it is cut short");
  }
  const std::string_view tag(next_raw_.data() + next_line_.tag.at, next_line_.tag.size);
  if (tag == "TRLR") {
    at_trailer_ = true;
    // What follows is not read, but counted: lines that hold anything but
    // blanks and the end-of-file mark of old systems (0x1A).
    std::string_view line;
    while (next_physical_line(line)) {
      if (line.find_first_not_of(" \t\x1A") != std::string_view::npos) ++after_trailer_;
    }
    return false;
  }
  collect_record();
  build(r);
  return true;
}

}  // namespace kvb::gedcom
