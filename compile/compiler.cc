#include "compile/compiler.h"
#include "compile/read_again.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "compile/group_walk.h"
#include "compile/known_persons.h"
#include "compile/line_parser.h"
#include "compile/line_reader.h"
#include "compile/source_text.h"
#include "storage/base_builder.h"
#include "storage/error.h"
#include "storage/parallel.h"

namespace kvb::compile {

SourceError::SourceError(std::string file, int64_t line, std::string message)
    : file_(std::move(file)), line_(line), message_(std::move(message)) {
  text_ = file_ + ":" + std::to_string(line_) + ": " + message_;
}

std::string origin_of(std::string_view path) {
  if (path == "-") return "";
  // With the slashes after it: ".//a.txt" is a.txt, not /a.txt.
  const size_t name = path.find_first_not_of('/', 1);
  if (path.starts_with("./") && name != std::string_view::npos) path.remove_prefix(name);
  return std::string(path);
}

namespace {

// What the compiler knows of a person besides its record.
enum Flag : uint16_t {
  kDescribed = 1 << 0,        // by a child line or a family line
  kChild = 1 << 1,            // has its child line
  kHasFamily = 1 << 2,        // is a parent of a family read so far
  kUnknownName = 1 << 3,      // a name is "?": not known by its names
  kHasNotes = 1 << 4,         // has its notes block
  kSurnameOmitted = 1 << 5,   // its child line has no surname: the father's
  kSurnameWritten = 1 << 6,   // its child line writes its surname
  kResolving = 1 << 7,        // surname index being settled (finish)
  kResolved = 1 << 8,         // surname index settled (finish)
  kParentDescribed = 1 << 9,  // described on a family line
  kParentBefore = 1 << 10,    // a parent in a run before the one being read
};

void write_progress(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

class Compiler::Impl {
  // A person of a parsed line looked up among the persons known before its
  // batch: the key it was looked up by, and the person (-1: none of them).
  static constexpr PersonIndex kNotLookedUp = -2;
  struct LookedUp {
    Key key{};
    PersonIndex person = kNotLookedUp;
  };

  // Blocks read from the input and parsed together; the lines of one are
  // read while the next is parsed.
  struct Batch {
    std::vector<std::unique_ptr<ParsedBlock>> blocks;
    std::vector<std::vector<LookedUp>> looked_up;  // of each block, by person
    std::vector<large_alloc::Block> room;          // for the records it adds
    size_t count = 0;                              // the blocks in use
    // The input failed to read after these blocks: said once they are read.
    std::exception_ptr failure;
  };

 public:
  explicit Impl(CompileOptions options) : options_(std::move(options)) {
    if (!options_.progress) options_.progress = write_progress;
    if (options_.threads > 1) workers_ = std::make_unique<parallel::Workers>(options_.threads);
    const size_t blocks = workers_ ? size_t{kBlocksPerThread} * workers_->size() : 1;
    for (Batch& batch : workers_ ? std::span(batches_) : std::span(batches_, 1)) {
      for (size_t k = 0; k < blocks; ++k) batch.blocks.push_back(std::make_unique<ParsedBlock>());
      batch.looked_up.resize(blocks);
    }
    unknown_ = b_.intern("?");
  }

  // The input in batches of blocks. The blocks of a batch are parsed side by
  // side, then given the base's indexes of their texts (the base only read
  // meanwhile), then their lines are read in order; on several threads the
  // next batch is read from the input and parsed while that goes on.
  void read(io::SequentialFile& in, std::string_view name, std::string_view origin) {
    start_input(name, origin);
    const size_t block_bytes = options_.block_bytes > 0 ? options_.block_bytes
                               : workers_               ? kBlockBytes
                                                        : kOneBlockBytes;
    BlockReader reader(in, block_bytes);
    // On one thread, the next batch goes where this one was.
    Batch* now = &batches_[0];
    Batch* next = workers_ ? &batches_[1] : now;
    bool more = true;
    lines_read_ = 0;
    try {
      more = prepare(*now, reader, block_bytes);
      resolve(*now);
      while (now->count > 0 || now->failure) {
        // What went wrong reading or parsing the next batch is said once
        // every line before it is read, as reading line after line would.
        std::exception_ptr next_failure;
        std::thread ahead;
        if (more && workers_) {
          try {
            ahead = std::thread([&] {
              large_alloc::populate(now->room);
              try {
                more = prepare(*next, reader, block_bytes);
              } catch (...) {
                next_failure = std::current_exception();
              }
            });
          } catch (const std::system_error&) {
            // No thread to be had: the next batch is parsed after this one.
          }
        }
        try {
          read_lines(*now);
          if (now->failure) std::rethrow_exception(now->failure);
        } catch (...) {
          if (ahead.joinable()) ahead.join();
          throw;
        }
        if (ahead.joinable()) {
          ahead.join();
          if (next_failure) std::rethrow_exception(next_failure);
        } else if (more) {
          more = prepare(*next, reader, block_bytes);
        } else {
          next->count = 0;
          next->failure = nullptr;
        }
        resolve(*next);
        std::swap(now, next);
      }
      line_ = lines_read_;
      end_input();
    } catch (const SyntaxError& e) {
      throw SourceError(file_, line_, e.what);
    }
  }

  // The next batch of the input into `batch`, parsed, on any thread: the
  // blocks of a batch and the input are all it touches. Whether the input
  // may have more.
  bool prepare(Batch& batch, BlockReader& reader, size_t block_bytes) {
    // At most so many bytes, or one block more (each block takes a line
    // longer than a block whole).
    const size_t most = batch.blocks.size();
    size_t n = 0, bytes = 0;
    bool more = true;
    batch.failure = nullptr;
    try {
      while (n < most && bytes < most * block_bytes &&
             (more = reader.next(batch.blocks[n]->text))) {
        bytes += batch.blocks[n++]->text.size();
      }
    } catch (const Error&) {
      batch.failure = std::current_exception();
      more = false;
    }
    batch.count = n;
    for_each_block(batch, [&](size_t k) { batch.blocks[k]->parse(); });
    return more;
  }

  // The base's indexes of the texts of the batch's blocks, every line
  // before them read, and their persons looked up among those known then.
  void resolve(Batch& batch) {
    known_.enter_all(recent_entries_, workers_.get(), b_);
    recent_.clear();
    recent_entries_.clear();
    strings_before_ = static_cast<StringIndex>(b_.string_count());
    for_each_block(batch, [&](size_t k) {
      batch.blocks[k]->resolve(b_);
      look_up(*batch.blocks[k], batch.looked_up[k]);
    });
    if (!workers_) return;
    // The memory of the records the batch may add, for the thread ahead to
    // fault in while its lines are read (which would otherwise wait for
    // it): its persons (each family line has two), and its texts new to the
    // base.
    BaseBuilder::Room room;
    for (size_t k = 0; k < batch.count; ++k) {
      const ParsedBlock& b = *batch.blocks[k];
      room.persons += b.person_count();
      room.texts += b.strings().unresolved();
      room.text_bytes += b.strings().unresolved_bytes();
    }
    room.families = room.persons / 2;
    room.children = room.persons;
    batch.room.clear();
    b_.room_blocks(room, batch.room);
    batch.room.push_back(room_block(flags_, room.persons));
  }

  template <class F>
  void for_each_block(Batch& batch, F&& f) {
    if (workers_ && batch.count > 1) {
      workers_->for_each(batch.count, f);
    } else {
      for (size_t k = 0; k < batch.count; ++k) f(k);
    }
  }

  void read_lines(Batch& batch) {
    for (size_t k = 0; k < batch.count; ++k) {
      block_ = batch.blocks[k].get();
      looked_up_ = batch.looked_up[k].data();
      for (const ParsedLine& l : block_->lines()) {
        line_ = ++lines_read_;
        if (line_ % options_.progress_every == 0) {
          options_.progress("*** " + file_ + ": " + std::to_string(line_) + " lines\n");
        }
        this->line(l);
      }
    }
  }

  // A generated text takes about 65 bytes a person and 185 a family; the
  // reserves err on the large side, which costs address space only. The
  // table of known persons is filled as it is made, all its pages touched:
  // it is made for as many persons as so terse a text holds, and grows if
  // there are more.
  void reserve(uint64_t text_bytes) {
    const size_t persons = static_cast<size_t>(text_bytes / 50), families = persons / 3;
    b_.reserve(persons, families, persons);
    flags_.reserve(persons);
    known_.reserve(static_cast<size_t>(text_bytes / 64), b_);
  }

  // Whether the base may print otherwise than the text was read, so that
  // its own text is to be read again (compile/read_again.h).
  bool to_read_again() const { return options_.read_again && read_otherwise_; }

  BaseArrays finish() {
    // What parsing took goes before the base is made.
    for (Batch& batch : batches_) batch = Batch{};
    settle_surnames();
    apply_orders();
    BaseArrays base = b_.finish(workers_.get());
    workers_.reset();
    return base;
  }

  // The orders of unions found for persons, their families outside the run
  // that asked for one (which a text of the writer's never has) after them.
  void apply_orders() {
    if (orders_.empty()) return;
    std::unordered_map<PersonIndex, std::vector<FamilyIndex>> all;
    for (const auto& [p, order] : orders_) all[p];
    for (size_t f = 0; f < b_.family_count(); ++f) {
      const Couple c = b_.couple(static_cast<FamilyIndex>(f));
      for (PersonIndex p : {c.father, c.mother}) {
        const auto it = all.find(p);
        if (it != all.end() &&
            (it->second.empty() || it->second.back() != static_cast<FamilyIndex>(f))) {
          it->second.push_back(static_cast<FamilyIndex>(f));
        }
      }
    }
    for (auto& [p, order] : orders_) {
      for (FamilyIndex f : all[p]) {
        if (std::find(order.begin(), order.end(), f) == order.end()) order.push_back(f);
      }
      b_.set_unions(p, order);
    }
  }

 private:
  enum class Mode { Between, AfterFamily, Children, NotesHead, NotesText };
  enum class Last { Nothing, Family, Notes };

  // ---- Inputs ----

  void start_input(std::string_view name, std::string_view origin) {
    file_ = std::string(name);
    origin_text_ = std::string(origin);
    line_ = 0;
    mode_ = Mode::Between;
    last_ = Last::Nothing;
    separated_ = false;
    pending_.clear();
    mentions_.clear();
    group_.clear();
    group_ready_ = false;
  }

  void end_input() {
    switch (mode_) {
      case Mode::AfterFamily:
        close_family();
        break;
      case Mode::Children:
        line_ = family_.beg_line;
        fail_syntax("beg without end");
      case Mode::NotesHead:
      case Mode::NotesText:
        line_ = notes_line_;
        fail_syntax("notes block without \"end notes\"");
      case Mode::Between:
        break;
    }
    end_segment();
  }

  // ---- Lines ----

  // (A line's kind says what its first word is.)
  void line(const ParsedLine& parsed) {
    const std::string_view l = parsed.text;
    switch (mode_) {
      case Mode::Children:
        if (parsed.kind == ParsedLine::Kind::Child) {
          child_line(parsed);
        } else if (l == "end") {
          mode_ = Mode::Between;
          close_family();
        } else {
          fail_word("a block of children ends without end, before", first_word(l));
        }
        return;
      case Mode::NotesHead:
        if (l != "beg") fail_word("beg expected after the notes line, not", first_word(l));
        mode_ = Mode::NotesText;
        notes_text_.clear();
        notes_lines_ = 0;
        return;
      case Mode::NotesText:
        if (l == "end notes") {
          end_notes();
        } else {
          if (notes_lines_++ > 0) notes_text_ += '\n';
          notes_text_ += l;
        }
        return;
      case Mode::AfterFamily:
        if (l.starts_with("comm ") && !family_.has_comment) {
          family_.has_comment = true;
          family_.fields.comment = b_.intern(l.substr(5));
          return;
        }
        if (l == "beg") {
          family_.beg_line = line_;
          mode_ = Mode::Children;
          return;
        }
        mode_ = Mode::Between;
        close_family();
        break;
      case Mode::Between:
        break;
    }
    between(parsed);
  }

  static std::string_view first_word(std::string_view l) { return l.substr(0, l.find(' ')); }

  void between(const ParsedLine& parsed) {
    const std::string_view l = parsed.text;
    if (l.empty()) {
      separated_ = true;
      end_segment();
    } else if (parsed.kind == ParsedLine::Kind::Family) {
      family_line(parsed);
    } else if (parsed.kind == ParsedLine::Kind::Notes) {
      notes_line(parsed);
    } else if (parsed.kind == ParsedLine::Kind::Child) {
      fail_syntax("a child line outside a block of children");
    } else if (l == "beg") {
      fail_syntax("beg without a family line before it");
    } else if (l.starts_with("comm ")) {
      fail_syntax("a comment line away from its family line");
    } else if (l == "end" || l == "end notes") {
      fail_word("nothing to end:", l);
    } else {
      fail_word("unknown keyword", first_word(l));
    }
  }

  // ---- Segments, groups and origin files ----

  // The output the next group that begins without an empty line starts:
  // the origin file's text, under an index no earlier output took.
  StringIndex new_output() {
    StringIndex s = b_.intern(origin_text_);
    if (!outputs_.insert(s).second) {
      s = b_.add_string(origin_text_);
      outputs_.insert(s);
    }
    return s;
  }

  // Before a family line: where its group goes.
  void before_family() {
    if (last_ == Last::Family && !separated_) return;  // the run goes on
    end_segment();
    if (last_ == Last::Nothing || !separated_) output_ = new_output();
    segment_open_ = true;
    if (bound_.size() > 64) {
      bound_ = {};
    } else {
      bound_.clear();
    }
  }

  // The run of families ends, and its families go to the builder. The writer
  // puts each group, a set of families linked by their parents, in one piece:
  // the run is cut between groups, and each group after the first starts an
  // output of its own. Where a group would not be in one piece — a family
  // of another group amid it — an unknown spouse who married again links
  // them: a bare "? ?" of the one is then the last "? ?" of the other before it.
  void end_segment() {
    if (!segment_open_) return;
    segment_open_ = false;
    const size_t n = pending_.size();
    std::vector<size_t> cuts;
    if (n > 1) settle_run(cuts);
    build_run(cuts);
  }

  // Links and orders for a run of several families, and where it is cut.
  void settle_run(std::vector<size_t>& cuts) {
    const size_t n = pending_.size();
    Groups groups(n);
    // Each bare "? ?" is linked at most once, and only runs of a sound size
    // are mended (each link takes a pass over the run).
    const bool linking = options_.link_unknowns && !mentions_.empty();
    size_t links = linking && n <= kLargestMendedRun ? mentions_.size() : 0;
    // Groups in pieces are mended first; then every cut that a link can
    // close is closed, since two groups side by side in one run are rare
    // (the first group of an output after a group without notes).
    while (links > 0) {
      groups.build(pending_, [this](int32_t p) { return resolved(p); });
      std::optional<size_t> at = groups.first_break();
      if (!at) {
        for (size_t k = 1; k < n && !at; ++k) {
          if (groups.of(k) != groups.of(k - 1) && can_link_across(groups, k)) at = k;
        }
      }
      if (!at || !link_across(groups, *at)) break;
      --links;
    }
    // The links above follow what the writer's walk most often does; where
    // the run would then not be written back as it stands, the links that
    // would are looked for among all the ways its bare "? ?" can be read.
    // (With bare "? ?" to link, the links found first are tried like any
    // other way, with as many orders.)
    chosen_orders_.clear();
    if (n <= kLargestSearchedRun) {
      const int most_orders = linking ? kLinkOrderBudget : kOrderBudget;
      if (!written_as_read(groups, std::numeric_limits<size_t>::max(), most_orders, !linking) &&
          linking) {
        search_links(groups);
      }
    }
    // (Families left out may have been put back: the run is longer.)
    const size_t settled = pending_.size();
    groups.build(pending_, [this](int32_t p) { return resolved(p); });
    // A group in pieces (in a run too long to search, say) prints otherwise.
    if (groups.first_break()) read_otherwise_ = true;
    groups_of_run_.resize(settled);
    for (size_t k = 0; k < settled; ++k) {
      groups_of_run_[k] = groups.of(k);
      if (k > 0 && groups.of(k) != groups.of(k - 1)) cuts.push_back(k);
    }
  }

  // The run's families into the builder, its bare "? ?" made persons.
  void build_run(const std::vector<size_t>& cuts) {
    const size_t n = pending_.size();
    // The bare "? ?" left on their own are persons of their own.
    for (Mention& m : mentions_) {
      if (m.target == kUnbound) m.person = new_person(unknown_key(), true, m.role, empty_);
    }
    // The families in text order, but for a group whose walk starts from
    // another of its families (chosen_starts_): that one first.
    // A parent described on a family before that one, and so far there in
    // the order of indexes, is given it as first union explicitly.
    add_order_.resize(n);
    std::iota(add_order_.begin(), add_order_.end(), size_t{0});
    for (size_t from : chosen_starts_) {
      size_t begin = from;
      while (begin > 0 && groups_of_run_[begin - 1] == groups_of_run_[from]) --begin;
      std::rotate(add_order_.begin() + static_cast<ptrdiff_t>(begin),
                  add_order_.begin() + static_cast<ptrdiff_t>(from),
                  add_order_.begin() + static_cast<ptrdiff_t>(from) + 1);
      for (size_t k = begin; k < from; ++k) {
        PendingFamily& f = pending_[k];
        if (f.father_described) f.first_union_of.push_back(person_of(f.father));
        if (f.mother_described) f.first_union_of.push_back(person_of(f.mother));
      }
    }
    chosen_starts_.clear();
    index_in_run_.resize(n);
    size_t cut = 0;
    StringIndex output = output_;
    for (size_t at = 0; at < n; ++at) {  // groups keep their places: cuts are places too
      if (cut < cuts.size() && cuts[cut] == at) {
        output = new_output();
        ++cut;
      }
      const size_t k = add_order_[at];
      PendingFamily& f = pending_[k];
      f.fields.origin_file = output;
      const PersonIndex father = person_of(f.father), mother = person_of(f.mother);
      // A parent of an earlier run too: the writer lists its families in
      // one group, which this reading of the runs does not follow.
      if ((flags(father) | flags(mother)) & kParentBefore) read_otherwise_ = true;
      const FamilyIndex i = b_.add_family(f.fields, father, mother);
      index_in_run_[k] = i;
      for (PersonIndex p : f.first_union_of) b_.set_first_union(p, i);
    }
    for (const auto& [who, in_run] : chosen_orders_) {
      std::vector<FamilyIndex>& order = orders_[person_of(who)];
      order.clear();
      for (size_t k : in_run) order.push_back(index_in_run_[k]);
    }
    chosen_orders_.clear();
    for (size_t k = 0; k < n; ++k) {
      const FamilyIndex i = index_in_run_[k];
      const Couple c = b_.couple(i);
      flags(c.father) |= kParentBefore;
      flags(c.mother) |= kParentBefore;
    }
    // The notes that follow are the last group's; the run's other groups
    // come after it, for the notes of a group that the run's cuts split
    // where the writer had it whole (see search_links).
    const size_t group_start = cuts.empty() ? 0 : cuts.back();
    group_.clear();
    for (size_t k = group_start; k < n; ++k) group_.push_back(index_in_run_[k]);
    for (size_t k = 0; k < group_start; ++k) group_.push_back(index_in_run_[k]);
    group_ready_ = false;
    pending_.clear();
    mentions_.clear();
  }

  // The groups of a run: its families joined through shared parents.
  class Groups {
   public:
    explicit Groups(size_t n) : up_(n), last_(n) {}
    template <class Families, class Resolve>
    void build(const Families& families, Resolve&& resolve) {
      const size_t n = families.size();
      up_.resize(n);
      last_.resize(n);
      for (size_t k = 0; k < n; ++k) up_[k] = k;
      // Parents met so far and their first family: a list for the runs of a
      // few families most texts have, a map for long ones.
      few_.clear();
      first_.clear();
      for (size_t k = 0; k < n; ++k) {
        for (int32_t parent : {families[k].father, families[k].mother}) {
          const int32_t who = resolve(parent);
          if (n <= kFew) {
            const auto it = std::find_if(few_.begin(), few_.end(),
                                         [who](const auto& e) { return e.first == who; });
            if (it == few_.end()) {
              few_.emplace_back(who, k);
            } else {
              join(k, it->second);
            }
          } else {
            const auto [it, added] = first_.try_emplace(who, k);
            if (!added) join(k, it->second);
          }
        }
      }
      for (size_t k = 0; k < n; ++k) last_[of(k)] = k;
    }
    size_t of(size_t k) {
      while (up_[k] != k) k = up_[k] = up_[up_[k]];
      return k;
    }
    // The number of groups.
    size_t count() {
      size_t n = 0;
      for (size_t k = 0; k < up_.size(); ++k) n += of(k) == k;
      return n;
    }
    // The first family whose group differs from the one before it while that
    // one goes on after it.
    std::optional<size_t> first_break() {
      for (size_t k = 1; k < up_.size(); ++k) {
        const size_t before = of(k - 1);
        if (of(k) != before && last_[before] > k) return k;
      }
      return std::nullopt;
    }

   private:
    void join(size_t a, size_t b) {
      a = of(a), b = of(b);
      if (a != b) up_[std::max(a, b)] = std::min(a, b);
    }
    static constexpr size_t kFew = 32;
    std::vector<size_t> up_, last_;
    std::vector<std::pair<int32_t, size_t>> few_;
    std::unordered_map<int32_t, size_t> first_;
  };

  // Links the group of family k with the group of family k - 1 through a
  // bare "? ?" of one, which becomes the last "? ?" of the other before it.
  // False when there is no such pair.
  bool can_link_across(Groups& groups, size_t k) { return link_across(groups, k, false); }
  bool link_across(Groups& groups, size_t k, bool link = true) {
    const size_t a = groups.of(k - 1), b = groups.of(k);
    for (Mention& m : mentions_) {
      if (m.target != kUnbound) continue;
      const size_t in = groups.of(m.family);
      if (in != a && in != b) continue;
      const size_t other = in == a ? b : a;
      for (size_t j = m.family; j-- > 0;) {
        if (groups.of(j) != other) continue;
        for (int32_t parent : {pending_[j].mother, pending_[j].father}) {
          const int32_t who = resolved(parent);
          if (both_unknown(who)) {
            if (link) m.target = who;
            return true;
          }
        }
      }
    }
    return false;
  }
  static constexpr size_t kLargestMendedRun = 20000;
  static constexpr size_t kLargestSearchedRun = 2000;
  static constexpr size_t kLargestOrderedGroup = 300;
  // Ways of linking a run's bare "? ?" tried at most; orders of unions tried
  // at most for a run as it stands, and for each way of linking it. All the
  // orders tried come out of an allowance that each family read adds to, so
  // that no text makes the compile search much longer than it reads.
  static constexpr int kLinkBudget = 2048;
  static constexpr int kOrderBudget = 20000;
  static constexpr int kLinkOrderBudget = 512;
  static constexpr int64_t kAllowancePerFamily = 64;

  // The parents of the run's families at `places` (one group), numbered as
  // they are met there, for settle_unions and walk_group: `who` the parent
  // of each number, `first` the first union the text gives it (its place in
  // `places`): the family that describes it, or the first family here of a
  // person described before the group.
  void group_parents(std::span<const size_t> places, GroupParents& parents,
                     std::vector<int32_t>& first, std::vector<int32_t>& who) {
    local_.clear();
    who.clear();
    parents.clear();
    first.clear();
    const bool few = places.size() <= 32;
    auto number = [&](int32_t parent, bool described_here, size_t j) {
      const int32_t id = resolved(parent);
      int32_t at;
      bool added;
      if (few) {
        const auto it = std::find(who.begin(), who.end(), id);
        added = it == who.end();
        at = static_cast<int32_t>(it - who.begin());
      } else {
        const auto [it, is_new] = local_.try_emplace(id, static_cast<int32_t>(who.size()));
        added = is_new;
        at = it->second;
      }
      if (added) {
        who.push_back(id);
        // Described on an earlier family line: its unions here in order.
        first.push_back(id >= 0 && (flags(id) & kParentDescribed) && !described_here
                            ? static_cast<int32_t>(j)
                            : -1);
      }
      if (described_here) first[static_cast<size_t>(at)] = static_cast<int32_t>(j);
      return at;
    };
    for (size_t j = 0; j < places.size(); ++j) {
      const PendingFamily& f = pending_[places[j]];
      parents.emplace_back(number(f.father, f.father_described, j),
                           number(f.mother, f.mother_described, j));
    }
  }

  // Whether the writer would give the run's families back in the order read:
  // each group in one piece, and the walk over each group listing its
  // families as they stand, with first unions for the persons the text does
  // not give (settle_unions), trying at most `most_orders` orders. Those go
  // to chosen_orders_, and to chosen_starts_ the groups to walk from
  // another family than their first. With `last`, the run is built as it
  // is settled here: a group that no orders give back is put as_written and
  // the groups after it are settled still, and a run whose groups are in
  // pieces is settled group by group (settle_pieces).
  bool written_as_read(Groups& groups, size_t most_groups = std::numeric_limits<size_t>::max(),
                       int most_orders = kOrderBudget, bool last = false) {
    int budget = static_cast<int>(std::min<int64_t>(most_orders, order_allowance_));
    const int given = budget;
    const bool as_read = written_as_read_within(groups, most_groups, budget, last);
    order_allowance_ -= given - std::max(budget, 0);
    return as_read;
  }

  bool written_as_read_within(Groups& groups, size_t most_groups, int& budget, bool last) {
    const size_t n = pending_.size();
    groups.build(pending_, [this](int32_t p) { return resolved(p); });
    const bool in_pieces = groups.first_break().has_value();
    if ((in_pieces && !last) || groups.count() > most_groups) return false;
    chosen_orders_.clear();
    chosen_starts_.clear();
    if (in_pieces) {
      settle_pieces(groups, budget);
      return false;
    }
    std::vector<int32_t> who;  // by local number: the parent
    GroupParents parents;
    std::vector<int32_t> first;
    bool as_read = true;
    for (size_t start = 0; start < n;) {
      size_t end = start + 1;
      while (end < n && groups.of(end) == groups.of(start)) ++end;
      if (end - start > 1) {
        places_.resize(end - start);
        std::iota(places_.begin(), places_.end(), start);
        group_parents(places_, parents, first, who);
        if (end - start <= kLargestOrderedGroup) {
          group_left_out_.clear();
          if (std::any_of(places_.begin(), places_.end(),
                          [this](size_t k) { return pending_[k].left_out; })) {
            for (size_t k : places_) group_left_out_.push_back(pending_[k].left_out ? 1 : 0);
          }
          int32_t from = 0;
          const bool settled =
              settle_from_some_family(parents, first, group_left_out_, budget, from);
          if (!settled) {
            if (!last) return false;
            as_read = false;
            as_written(places_);
            start = end;
            continue;
          }
          if (from != 0) chosen_starts_.push_back(start + static_cast<size_t>(from));
          add_chosen_orders(who, places_);
        }
      }
      start = end;
    }
    return as_read;
  }

  // The writer's walk starts from the family of the lowest index, which
  // need not be the one it lists first: when no orders give the group back
  // from its first family, from each of the others, the one found then given
  // the group's lowest index (`from`). Each family is tried in turn with a
  // share of the budget that grows fourfold each pass, so that a family
  // from which no orders exist does not use up what the others need; one
  // whose orders were all tried within its share is not tried again.
  bool settle_from_some_family(const GroupParents& parents, std::span<const int32_t> first,
                               std::span<const uint8_t> left_out, int& budget, int32_t& from) {
    const auto n = static_cast<int32_t>(parents.size());
    std::vector<uint8_t> done(parents.size());
    int share = kFirstShare;
    for (bool last_pass = false; !last_pass; share *= 4) {
      last_pass = share >= budget;
      for (int32_t s = 0; s < n; ++s) {
        if (done[static_cast<size_t>(s)]) continue;
        if (budget <= 0) return false;
        int left = std::min(share, budget);
        const int given = left;
        const bool found = settle_unions(parents, first, orders_found_, left, s, left_out);
        budget -= given - std::max(left, 0);
        if (found) {
          from = s;
          return true;
        }
        if (left > 0) done[static_cast<size_t>(s)] = 1;  // all its orders tried
      }
    }
    return false;
  }
  static constexpr int kFirstShare = 16;

  // A run whose groups are not each in one piece is not written back as
  // read: the writer lists each group in one piece. Each group, its
  // families in the order read, is given orders under which the writer
  // lists them in that order (its walk from its first family), if the
  // budget finds them, or else is put as_written.
  void settle_pieces(Groups& groups, int& budget) {
    read_otherwise_ = true;
    const size_t n = pending_.size();
    std::vector<std::vector<size_t>> members(n);
    for (size_t k = 0; k < n; ++k) members[groups.of(k)].push_back(k);
    std::vector<int32_t> who, first;
    GroupParents parents;
    for (const std::vector<size_t>& places : members) {
      if (places.size() < 2 || places.size() > kLargestOrderedGroup) continue;
      group_parents(places, parents, first, who);
      if (!settle_unions(parents, first, orders_found_, budget)) {
        as_written(places);
        continue;
      }
      add_chosen_orders(who, places);
    }
  }

  // The orders settle_unions found (orders_found_) for the parents `who` of
  // the families at the run's `places`.
  void add_chosen_orders(std::span<const int32_t> who, std::span<const size_t> places) {
    for (size_t p = 0; p < orders_found_.size(); ++p) {
      if (orders_found_[p].empty()) continue;
      std::vector<size_t>& in_run =
          chosen_orders_.emplace_back(who[p], std::vector<size_t>{}).second;
      for (int32_t f : orders_found_[p]) in_run.push_back(places[static_cast<size_t>(f)]);
    }
  }

  // Where no orders give a group back as read (its families at the run's
  // `places`, in run order), the base prints it in the order of the walk
  // under the orders of unions the builder gives — each described parent's
  // describing family first, the others in the order of their indexes — and
  // that text must compile to a base that prints it alike: the text's
  // order must be one that the walk under some orders gives again. The text
  // as read most often prints so. Where it does not, the families are built
  // in the order the writer would print them in, and so on (kAsWrittenRounds
  // times at most), until the order printed is such an order: one whose walk
  // under the default orders is itself, or for which settle_unions finds orders
  // within a small budget (the compile of that text, trying the same orders
  // in the same sequence, finds them too; the orders tried come out of the
  // allowance). One that is not found is left as read. The families take
  // the same places among the run's; everything of a family moves with it,
  // and a parent described in a family that now comes after another of its
  // families is given that family as first union.
  void as_written(std::span<const size_t> places) {
    const size_t m = places.size();
    // The order of the families in the base, the order it prints them in,
    // and the one that prints in.
    std::vector<size_t> built(places.begin(), places.end()), listed(m), next(m);
    walk_as_built(built, listed);
    GroupParents parents;
    std::vector<int32_t> first, who;
    std::vector<std::vector<int32_t>> orders;
    bool found = false;
    for (int round = 0; round < kAsWrittenRounds && !found; ++round) {
      walk_as_built(listed, next);
      found = next == listed;
      if (!found) {
        group_parents(listed, parents, first, who);
        int budget = static_cast<int>(std::clamp<int64_t>(order_allowance_, 0, kAsWrittenBudget));
        const int given = budget;
        found = settle_unions(parents, first, orders, budget);
        order_allowance_ -= given - std::max(budget, 0);
      }
      if (!found) {
        built.swap(listed);
        listed.swap(next);
      }
    }
    // Left as read, it prints in an order that need not read back alike.
    // Nor need it where the group has bare "? ?": the text printed is read
    // with links of its own, which need not be these.
    if (!found || has_bare(places)) read_otherwise_ = true;
    if (!found || std::equal(built.begin(), built.end(), places.begin())) return;
    const std::vector<size_t>& order = built;
    std::vector<PendingFamily> moved(m);
    std::vector<std::pair<size_t, size_t>> moves(m);  // old place, new place
    for (size_t k = 0; k < m; ++k) {
      moved[k] = std::move(pending_[order[k]]);
      moves[k] = {order[k], places[k]};
    }
    for (size_t k = 0; k < m; ++k) {
      PendingFamily& f = pending_[places[k]] = std::move(moved[k]);
      for (auto [parent, described] :
           {std::pair{f.father, f.father_described}, std::pair{f.mother, f.mother_described}}) {
        // A described parent is a person (a bare "? ?" is never described).
        if (described && std::find(f.first_union_of.begin(), f.first_union_of.end(), parent) ==
                             f.first_union_of.end()) {
          f.first_union_of.push_back(parent);
        }
      }
    }
    std::sort(moves.begin(), moves.end());
    for (Mention& mention : mentions_) {
      const auto it =
          std::lower_bound(moves.begin(), moves.end(), std::pair{mention.family, size_t{0}});
      if (it != moves.end() && it->first == mention.family) mention.family = it->second;
    }
  }
  bool has_bare(std::span<const size_t> places) const {
    return std::any_of(mentions_.begin(), mentions_.end(), [&](const Mention& m) {
      return std::find(places.begin(), places.end(), m.family) != places.end();
    });
  }
  static constexpr int kAsWrittenRounds = 32;
  static constexpr int kAsWrittenBudget = 256;

  // The order the writer lists the families at the run's places `built`
  // in when they are built in that order with the default orders of unions.
  void walk_as_built(std::span<const size_t> built, std::vector<size_t>& listed) {
    group_parents(built, walk_parents_, walk_first_, walk_who_);
    const std::vector<int32_t> walk =
        walk_group(walk_parents_, unions_of(walk_parents_, walk_first_));
    listed.resize(built.size());
    for (size_t k = 0; k < built.size(); ++k) listed[k] = built[static_cast<size_t>(walk[k])];
  }

  // Tries the ways to read the run's bare "? ?" — each a person of its own
  // or one of the "? ?" before it, the most recent first — until the writer
  // would give the run back as read, in no more groups than the links found
  // first make if that can be. Keeps those links when none does within the
  // budget.
  void search_links(Groups& groups) {
    std::vector<int32_t> found;
    for (const Mention& m : mentions_) found.push_back(m.target);
    read_mentions_ = mentions_.size();
    groups.build(pending_, [this](int32_t p) { return resolved(p); });
    const size_t most_groups = groups.count();
    int budget = kLinkBudget;
    if (try_links(groups, 0, budget, most_groups)) return;
    // More groups, then: a family linked to the others only through a family
    // the writer left out (all its persons unknown) stands apart in the text.
    budget = kLinkBudget;
    if (try_links(groups, 0, budget, std::numeric_limits<size_t>::max())) return;
    // Or such a family shaped the order of the group it linked: it is put
    // back, between a bare "? ?" and one before it, at each place in turn.
    budget = kLinkBudget;
    putting_back_ = true;
    const bool put_back = try_links(groups, 0, budget, std::numeric_limits<size_t>::max());
    putting_back_ = false;
    if (put_back) return;
    for (size_t j = 0; j < mentions_.size(); ++j) mentions_[j].target = found[j];
    written_as_read(groups, std::numeric_limits<size_t>::max(), kOrderBudget, true);
  }

  bool try_links(Groups& groups, size_t j, int& budget, size_t most_groups) {
    if (budget <= 0) return false;
    if (j == read_mentions_) {
      --budget;
      return written_as_read(groups, most_groups, kLinkOrderBudget);
    }
    // (By index: a family put back adds a mention of its own.)
    mentions_[j].target = kUnbound;
    if (try_links(groups, j + 1, budget, most_groups)) return true;
    std::vector<int32_t> tried;
    for (size_t k = mentions_[j].family; k-- > 0;) {
      if (pending_[k].left_out) continue;
      for (int32_t parent : {pending_[k].mother, pending_[k].father}) {
        const int32_t who = resolved(parent);
        if (!both_unknown(who) || std::find(tried.begin(), tried.end(), who) != tried.end()) {
          continue;
        }
        tried.push_back(who);
        mentions_[j].target = who;
        if (try_links(groups, j + 1, budget, most_groups)) return true;
      }
    }
    mentions_[j].target = kUnbound;
    return putting_back_ && try_left_out(groups, j, budget, most_groups);
  }

  // The ways of reading mention j as a person of its own married, in a
  // family the writer left out, to a bare "? ?" before it of the other sex,
  // that family standing at each place between theirs, the nearest first;
  // or to an unknown person in no other family, that family right after
  // the mention's or right before it (which decides the order of the
  // mention's unions). Left in pending_ when a way is found.
  bool try_left_out(Groups& groups, size_t j, int& budget, size_t most_groups) {
    const int32_t self = -1 - static_cast<int32_t>(j);
    const Sex role = mentions_[j].role;
    std::vector<int32_t> tried;
    for (size_t k = mentions_[j].family; k-- > 0;) {
      if (pending_[k].left_out) continue;
      for (const auto& [parent, sex] :
           {std::pair{pending_[k].mother, Sex::Female}, std::pair{pending_[k].father, Sex::Male}}) {
        const int32_t who = resolved(parent);
        if (sex == role || !both_unknown(who) ||
            std::find(tried.begin(), tried.end(), who) != tried.end()) {
          continue;
        }
        tried.push_back(who);
        for (size_t at = mentions_[j].family; at > k; --at) {
          if (budget <= 0) return false;
          put_left_out(at, role == Sex::Male ? self : who, role == Sex::Male ? who : self);
          if (try_links(groups, j + 1, budget, most_groups)) return true;
          take_left_out(at);
        }
      }
    }
    // The spouse a mention of its own, not read from the text.
    const Sex other = role == Sex::Male ? Sex::Female : Sex::Male;
    const int32_t spouse = -1 - static_cast<int32_t>(mentions_.size());
    for (const size_t at : {mentions_[j].family + 1, mentions_[j].family}) {
      if (budget <= 0) return false;
      put_left_out(at, role == Sex::Male ? self : spouse, role == Sex::Male ? spouse : self);
      mentions_.push_back(Mention{at, other});
      if (try_links(groups, j + 1, budget, most_groups)) return true;
      mentions_.pop_back();
      take_left_out(at);
    }
    return false;
  }

  void put_left_out(size_t at, int32_t father, int32_t mother) {
    PendingFamily f;
    f.father = father;
    f.mother = mother;
    f.left_out = true;
    pending_.insert(pending_.begin() + static_cast<ptrdiff_t>(at), std::move(f));
    for (Mention& m : mentions_) m.family += m.family >= at ? 1 : 0;
  }

  void take_left_out(size_t at) {
    pending_.erase(pending_.begin() + static_cast<ptrdiff_t>(at));
    for (Mention& m : mentions_) m.family -= m.family > at ? 1 : 0;
  }

  // A parent of a pending family: a person, or a bare "? ?" not yet settled
  // (-1 - its mention).
  static constexpr int32_t kUnbound = INT32_MIN;
  struct Mention {
    size_t family;              // in the run
    Sex role;                   // the sex of a person of its own
    int32_t target = kUnbound;  // the parent it is, when not a person of its own
    PersonIndex person = -1;    // the person of its own
  };
  int32_t resolved(int32_t parent) const {
    while (parent < 0) {
      const Mention& m = mentions_[static_cast<size_t>(-1 - parent)];
      if (m.target == kUnbound) return parent;
      parent = m.target;
    }
    return parent;
  }
  bool both_unknown(int32_t who) const {
    if (who < 0) return true;  // a bare "? ?"
    const auto [first, surname] = b_.names(who);
    return surname == unknown_ && first == unknown_;
  }
  PersonIndex person_of(int32_t parent) const {
    const int32_t who = resolved(parent);
    return who >= 0 ? who : mentions_[static_cast<size_t>(-1 - who)].person;
  }
  Key unknown_key() const { return Key{unknown_, unknown_, 0}; }

  // ---- Persons ----

  // Known persons (compile/known_persons.h): those known before the batch
  // being read, in which the workers looked up the batch's persons
  // (look_up), and those the batch added.

  // The persons of the block's lines looked up among those known, by the
  // keys the lines give them where the base holds their names: a child
  // line's unwritten surname is taken to be the father's on the family
  // line before it in the block (find_known checks the key), and a line
  // inside a notes block is looked up as what it looks like, for nothing.
  // Only reads.
  void look_up(const ParsedBlock& b, std::vector<LookedUp>& out) const {
    out.assign(b.person_count(), LookedUp{});
    StringIndex father_surname = -1;
    std::string text;
    auto look = [&](uint32_t at, StringIndex surname) {
      const ParsedPerson& p = b.person(at);
      if (surname < 0 || surname == unknown_) return;
      StringIndex first;
      int32_t occurrence = p.names.occurrence;
      if (p.names_wait) {
        // After a surname other than "?", the first name's ".N" is its
        // occurrence number (child_line).
        const NumberedWord w = split_occurrence(p.first_word);
        decode_word(w.word, text);
        const std::optional<StringIndex> i = b_.interned(text);
        if (!i) return;
        first = *i;
        occurrence = w.occurrence;
      } else {
        first = b.index(p.names.first);
      }
      if (first < 0 || first == unknown_) return;
      const Key k{surname, first, occurrence};
      out[at] = LookedUp{k, known_.find(k, hash_key(k), b_)};
    };
    for (const ParsedLine& l : b.lines()) {
      if (l.fails_at != Stage::None) {
        if (l.kind == ParsedLine::Kind::Family) father_surname = -1;
      } else if (l.kind == ParsedLine::Kind::Family) {
        father_surname = b.index(b.person(l.person).names.surname);
        look(l.person, father_surname);
        look(l.person + 1, b.index(b.person(l.person + 1).names.surname));
      } else if (l.kind == ParsedLine::Kind::Child) {
        look(l.person,
             l.surname_written ? b.index(b.person(l.person).names.surname) : father_surname);
      } else if (l.kind == ParsedLine::Kind::Notes) {
        look(l.person, b.index(b.person(l.person).names.surname));
      }
    }
  }

  // The known person of key k, or -1.
  PersonIndex find_known(const Key& k) const {
    const uint64_t h = hash_key(k);
    const PersonIndex p = known_.find(k, h, b_);
    return p >= 0 ? p : recent_.find(k, h, b_);
  }
  // The same for person `at` of the block being read, which was looked up.
  PersonIndex find_known(const Key& k, uint32_t at) const {
    // A name the base did not hold then: none of the persons known then.
    if (k.surname >= strings_before_ || k.first >= strings_before_) {
      return recent_.find(k, hash_key(k), b_);
    }
    const LookedUp& l = looked_up_[at];
    if (l.person == kNotLookedUp || !(l.key == k)) return find_known(k);
    return l.person >= 0 ? l.person : recent_.find(k, hash_key(k), b_);
  }

  void enter_known(const Key& k, PersonIndex p) {
    const KnownPersons::Entry e{hash_key(k), p, k.occurrence};
    recent_.enter(e, b_);
    recent_entries_.push_back(e);
  }

  // A new person of these names and the description fields of `parsed`,
  // read into a whole record only where it has more than the commonest.
  PersonIndex new_person(const Key& k, bool unknown_name, Sex sex, const ParsedPerson& parsed) {
    if (parsed.lists >= 0 || parsed.photo != 0 || parsed.public_name != 0 || parsed.sources != 0) {
      block_->description_of(parsed, scratch_);
      return new_person(k, unknown_name, sex, scratch_);
    }
    const PersonIndex i =
        b_.add_person(PersonTable::PlainPerson{.first_name = k.first,
                                               .surname = k.surname,
                                               .occupation = block_->index(parsed.occupation),
                                               .birth_place = block_->index(parsed.birth_place),
                                               .death_place = block_->index(parsed.death_place),
                                               .occurrence = unknown_name ? 0 : k.occurrence,
                                               .sex = sex,
                                               .birth = parsed.birth,
                                               .death = parsed.death});
    return added(i, k, unknown_name);
  }

  // A new person of these names and the description fields of `p`.
  PersonIndex new_person(const Key& k, bool unknown_name, Sex sex, const Person& p) {
    const int32_t occurrence = unknown_name ? 0 : k.occurrence;
    PersonIndex i;
    if (p.photo == 0 && p.public_name == 0 && p.notes == 0 && p.sources == 0 &&
        p.nicknames.empty() && p.aliases.empty() && p.first_name_aliases.empty() &&
        p.surname_aliases.empty() && p.titles.empty()) {
      i = b_.add_person(PersonTable::PlainPerson{.first_name = k.first,
                                                 .surname = k.surname,
                                                 .occupation = p.occupation,
                                                 .birth_place = p.birth_place,
                                                 .death_place = p.death_place,
                                                 .occurrence = occurrence,
                                                 .sex = sex,
                                                 .birth = p.birth,
                                                 .death = p.death});
    } else {
      PersonView q = view_of(p);
      q.first_name = k.first;
      q.surname = k.surname;
      q.occurrence = occurrence;
      q.sex = sex;
      i = b_.add_person(q);
    }
    return added(i, k, unknown_name);
  }

  // Person i, just added.
  PersonIndex added(PersonIndex i, const Key& k, bool unknown_name) {
    flags_.push_back(unknown_name ? kUnknownName : 0);
    if (!unknown_name) enter_known(k, i);
    return i;
  }

  uint16_t& flags(PersonIndex i) { return flags_[static_cast<size_t>(i)]; }

  // Gives person i the description fields of p, or checks that they agree
  // with those it has.
  void describe(PersonIndex i, const ParsedPerson& parsed, std::string_view names) {
    block_->description_of(parsed, scratch_);
    describe(i, scratch_, names);
  }
  void describe(PersonIndex i, const Person& p, std::string_view names) {
    const PersonView had = b_.person(i);
    if (flags(i) & kDescribed) {
      if (!same_description(had, view_of(p))) {
        fail_word("a description that disagrees with an earlier one of", names);
      }
      return;
    }
    Person q = p;
    q.first_name = had.first_name;
    q.surname = had.surname;
    q.occurrence = had.occurrence;
    q.sex = had.sex;
    q.notes = had.notes;
    b_.set_person(i, q);
    flags(i) |= kDescribed;
  }

  // A mistake the parse of the line found.
  [[noreturn]] void fail_parsed(const ParsedLine& l) { fail_syntax(block_->failure(l)); }

  // The names of a parsed person in the base's indexes.
  Names names_of(const ParsedPerson& p) const {
    Names n = block_->names_of(p);
    n.unknown = n.surname == unknown_ || n.first == unknown_;
    return n;
  }

  static Key key_of(const Names& n) {
    return Key{n.surname, n.first, n.unknown ? 0 : n.occurrence};
  }

  // A father or a mother on a family line (the line interned).
  int32_t parent(uint32_t at, Sex role, bool& described_here, StringIndex* surname = nullptr) {
    const ParsedPerson& parsed = block_->person(at);
    const Names n = names_of(parsed);
    if (surname) *surname = n.surname;
    described_here = false;
    const Key k = key_of(n);
    const bool described = parsed.described;
    const std::string_view names = parsed.names_text;
    PersonIndex i;
    bool first_description = described;
    if (!n.unknown) {
      i = find_known(k, at);
      if (i < 0) {
        i = new_person(k, false, role, parsed);
        if (described) flags(i) |= kDescribed;
      } else if (described) {
        first_description = !(flags(i) & kDescribed);
        describe(i, parsed, names);
      }
    } else if (n.surname == unknown_ && n.first == unknown_) {
      if (!described) {
        mentions_.push_back(Mention{pending_.size(), role});
        return -static_cast<int32_t>(mentions_.size());
      }
      i = new_person(k, true, role, parsed);
      flags(i) |= kDescribed;
    } else {
      const bool both = false;
      const uint64_t pair = static_cast<uint64_t>(static_cast<uint32_t>(k.surname)) << 32 |
                            static_cast<uint32_t>(k.first);
      const auto met = both ? bound_.end() : bound_.find(pair);
      if (met != bound_.end() && !described) {
        i = met->second;
      } else if (met != bound_.end() && !(flags(met->second) & (kDescribed | kChild))) {
        i = met->second;
        describe(i, parsed, names);
      } else {
        i = new_person(k, true, role, parsed);
        if (described) flags(i) |= kDescribed;
      }
      if (!both) bound_[pair] = i;
    }
    // The family that describes a parent is its first union.
    if (first_description && (flags(i) & kHasFamily)) family_.first_union_of.push_back(i);
    if (first_description) flags(i) |= kParentDescribed;
    described_here = first_description;
    flags(i) |= kHasFamily;
    return i;
  }

  // ---- Families ----

  struct PendingFamily {
    Family fields;
    int32_t father = 0, mother = 0;  // as parent() gives them
    StringIndex father_surname = 0;  // the father's surname as written, interned
    bool has_comment = false;
    int64_t beg_line = 0;
    std::vector<PersonIndex> first_union_of;  // described here after an earlier family
    bool father_described = false, mother_described = false;  // first described here
    bool left_out = false;                                    // not in the text: see try_left_out
  };

  void family_line(const ParsedLine& l) {
    if (l.fails_at == Stage::Start) fail_parsed(l);
    before_family();
    block_->intern_line(l, b_);
    if (l.fails_at == Stage::Father) fail_parsed(l);
    family_ = PendingFamily{};
    family_.fields.children.reserve(8);
    family_.father = parent(l.person, Sex::Male, family_.father_described, &family_.father_surname);
    if (l.fails_at == Stage::Marriage) fail_parsed(l);
    family_.fields.marriage = l.marriage;
    family_.fields.marriage_place = block_->index(l.marriage_place);
    if (l.divorced) family_.fields.divorce = Divorce{Divorce::Kind::Divorced, l.divorce};
    if (l.fails_at == Stage::Mother) fail_parsed(l);
    family_.mother = parent(l.person + 1, Sex::Female, family_.mother_described);
    mode_ = Mode::AfterFamily;
  }

  // A word's text, interned.
  StringIndex intern_word(std::string_view w) {
    decode_word(w, word_text_);
    return b_.intern(word_text_);
  }

  void child_line(const ParsedLine& l) {
    if (l.fails_at != Stage::None) fail_parsed(l);
    const ParsedPerson& parsed = block_->person(l.person);
    Names n;
    if (parsed.names_wait) {
      // Whether ".N" is an occurrence number depends on the father's surname
      // (the names look_up read after the one it took for the father's).
      const LookedUp& looked = looked_up_[l.person];
      if (looked.person != kNotLookedUp && looked.key.surname == family_.father_surname) {
        n = Names{looked.key.surname, looked.key.first, looked.key.occurrence, false};
      } else {
        n = read_names(family_.father_surname, parsed.first_word, false, unknown_,
                       [&](std::string_view w) { return intern_word(w); });
      }
      block_->intern_line(l, b_);
    } else {
      block_->intern_line(l, b_);
      n = block_->names_of(parsed);
      if (!l.surname_written) n.surname = family_.father_surname;
    }
    n.unknown = n.surname == unknown_ || n.first == unknown_;
    const bool written = l.surname_written;
    const Sex sex = l.sex;
    const Key k = key_of(n);
    // Until the end, the surname index is the text's own (the father's when
    // it is not written); finish() settles it.
    const std::string_view names = parsed.names_text;
    PersonIndex c = n.unknown ? -1 : find_known(k, l.person);
    if (c < 0) {
      c = new_person(k, n.unknown, sex, parsed);
    } else {
      if (flags(c) & kChild) fail_word("a second child line for", names);
      describe(c, parsed, names);
      const PersonView now = b_.person(c);
      if (now.sex != sex || now.surname != k.surname) {  // most already are as the line says
        Person q = to_owned(now);
        q.sex = sex;
        q.surname = k.surname;
        b_.set_person(c, q);
      }
    }
    flags(c) |= kDescribed | kChild | (written ? kSurnameWritten : kSurnameOmitted);
    family_.fields.children.push_back(c);
  }

  void close_family() {
    order_allowance_ += kAllowancePerFamily;
    pending_.push_back(std::move(family_));
    last_ = Last::Family;
    separated_ = false;
  }

  // ---- Notes ----

  // The persons of the group in the writer's order of notes: each family's
  // children, its mother and its father, each at its last place.
  void ready_group() {
    if (group_ready_) return;
    group_ready_ = true;
    candidates_.clear();
    in_group_.clear();
    for (FamilyIndex f : group_) {
      for (PersonIndex c : b_.family(f).children) candidates_.push_back(c);
      const Couple c = b_.couple(f);
      candidates_.push_back(c.mother);
      candidates_.push_back(c.father);
    }
    // Each at its last place: a scan for the few persons most groups have.
    std::vector<PersonIndex> kept;
    if (candidates_.size() <= kFewCandidates) {
      for (size_t k = 0; k < candidates_.size(); ++k) {
        if (std::find(candidates_.begin() + static_cast<ptrdiff_t>(k) + 1, candidates_.end(),
                      candidates_[k]) == candidates_.end()) {
          kept.push_back(candidates_[k]);
        }
      }
    } else {
      std::unordered_map<PersonIndex, size_t> last;
      for (size_t k = 0; k < candidates_.size(); ++k) last[candidates_[k]] = k;
      for (size_t k = 0; k < candidates_.size(); ++k) {
        if (last[candidates_[k]] == k) kept.push_back(candidates_[k]);
      }
      for (PersonIndex p : kept) in_group_.insert(p);
    }
    candidates_ = std::move(kept);
    cursor_ = 0;
  }
  static constexpr size_t kFewCandidates = 64;

  bool in_group(PersonIndex p) const {
    if (candidates_.size() <= kFewCandidates) {
      return std::find(candidates_.begin(), candidates_.end(), p) != candidates_.end();
    }
    return in_group_.count(p) > 0;
  }

  void notes_line(const ParsedLine& l) {
    if (segment_open_) end_segment();
    if (group_.empty()) fail_syntax("a notes block before any family");
    if (l.fails_at != Stage::None) fail_parsed(l);
    block_->intern_line(l, b_);
    const ParsedPerson& parsed = block_->person(l.person);
    const Names n = names_of(parsed);
    const std::string_view names = parsed.names_text;
    ready_group();
    PersonIndex who = -1;
    if (!n.unknown) {
      who = find_known(key_of(n), l.person);
      if (who >= 0 && !in_group(who)) who = -1;
    } else {
      auto matches = [&](PersonIndex p) {
        const auto [first, surname] = b_.names(p);
        return (flags(p) & kUnknownName) && !(flags(p) & kHasNotes) && surname == n.surname &&
               first == n.first;
      };
      for (size_t k = cursor_; k < candidates_.size() && who < 0; ++k) {
        if (matches(candidates_[k])) who = candidates_[k], cursor_ = k + 1;
      }
      for (size_t k = 0; k < cursor_ && who < 0; ++k) {
        if (matches(candidates_[k])) who = candidates_[k];
      }
    }
    if (who < 0) fail_word("a notes block naming nobody of its group:", names);
    if (flags(who) & kHasNotes) fail_word("a second notes block for", names);
    flags(who) |= kHasNotes;
    notes_person_ = who;
    notes_occurrence_ = n.occurrence;
    notes_line_ = line_;
    mode_ = Mode::NotesHead;
  }

  void end_notes() {
    Person q = to_owned(b_.person(notes_person_));
    q.notes = b_.intern(notes_text_);
    if (flags(notes_person_) & kUnknownName) q.occurrence = notes_occurrence_;
    b_.set_person(notes_person_, q);
    mode_ = Mode::Between;
    last_ = Last::Notes;
    separated_ = false;
  }

  // ---- Surnames of children ----

  // A child line without a surname gives the child its father's surname
  // index; one with a surname, that text under an index other than the
  // father's (the writer writes a child's surname exactly when the indexes
  // differ). Fathers are settled before their children.
  void settle_surnames() {
    std::vector<PersonIndex> stack;
    for (size_t i = 0; i < flags_.size(); ++i) {
      if (!(flags_[i] & (kSurnameOmitted | kSurnameWritten)) || (flags_[i] & kResolved)) continue;
      stack.push_back(static_cast<PersonIndex>(i));
      while (!stack.empty()) {
        const PersonIndex c = stack.back();
        const PersonIndex father = b_.couple(*b_.parents(c)).father;
        const uint16_t ff = flags(father);
        const bool father_pending = (ff & (kSurnameOmitted | kSurnameWritten)) &&
                                    !(ff & (kResolved | kResolving)) && father != c;
        if (father_pending) {
          flags(c) |= kResolving;
          stack.push_back(father);
          continue;
        }
        stack.pop_back();
        const StringIndex of_father = b_.names(father).second;
        const StringIndex had = b_.names(c).second;  // the written text's own index
        StringIndex want = of_father;
        if (flags(c) & kSurnameWritten) want = had != of_father ? had : another_index(had);
        if (had != want) {
          Person q = to_owned(b_.person(c));
          q.surname = want;
          b_.set_person(c, q);
        }
        flags(c) = static_cast<uint16_t>((flags(c) & ~kResolving) | kResolved);
      }
    }
  }

  // A second index of the text of s, the same for every call.
  StringIndex another_index(StringIndex s) {
    const auto it = another_.find(s);
    if (it != another_.end()) return it->second;
    const StringIndex a = b_.add_string(std::string(b_.text(s)));
    another_.emplace(s, a);
    return a;
  }

  CompileOptions options_;
  BaseBuilder b_;
  // Parsing the text: the blocks of a batch, and their threads.
  // On several threads, blocks small enough for the work to be shared out
  // evenly, two for each thread in a batch: a block and its parsed lines
  // take some 500 KB (for 64 KB of text), 12 MB on 12 threads; a batch of
  // four a thread was no faster. On one thread, large blocks.
  static constexpr size_t kBlockBytes = size_t{1} << 16, kOneBlockBytes = size_t{1} << 20;
  static constexpr unsigned kBlocksPerThread = 2;
  std::unique_ptr<parallel::Workers> workers_;
  Batch batches_[2];
  int64_t lines_read_ = 0;        // of the input being read
  ParsedBlock* block_ = nullptr;  // the block of the line being read
  std::string word_text_;

  LargeVector<uint16_t> flags_;
  KnownPersons known_{1024};   // before the batch being read
  KnownPersons recent_{4096};  // added by it
  std::vector<KnownPersons::Entry> recent_entries_;
  StringIndex strings_before_ = 0;       // the base's strings before the batch
  const LookedUp* looked_up_ = nullptr;  // for the persons of block_
  std::unordered_map<StringIndex, StringIndex> another_;
  std::unordered_set<StringIndex> outputs_;

  // The input being read.
  std::string file_, origin_text_;
  int64_t line_ = 0;
  Mode mode_ = Mode::Between;
  Last last_ = Last::Nothing;
  bool separated_ = false;
  StringIndex output_ = 0;

  Person scratch_;
  PendingFamily family_;
  bool segment_open_ = false;
  std::vector<PendingFamily> pending_;  // the families of the run, not yet built
  std::vector<Mention> mentions_;       // the run's bare "? ?" parents
  // The orders of unions the run's walk asks for: parent, its families in the run.
  std::vector<std::pair<int32_t, std::vector<size_t>>> chosen_orders_;
  // The families of the run (by place) whose group the writer's walk starts
  // from them, not from the group's first; the group of each place.
  std::vector<size_t> chosen_starts_;
  int64_t order_allowance_ = kOrderBudget;
  bool putting_back_ = false;    // see try_left_out
  size_t read_mentions_ = 0;     // the run's bare "? ?" in the text (search_links)
  bool read_otherwise_ = false;  // see to_read_again
  std::vector<size_t> groups_of_run_;
  std::vector<size_t> add_order_;
  std::vector<FamilyIndex> index_in_run_;
  std::vector<std::vector<int32_t>> orders_found_;
  std::vector<size_t> places_;                  // the run places of a group
  std::vector<uint8_t> group_left_out_;         // which of them are left out, if any
  std::unordered_map<int32_t, int32_t> local_;  // its parents by their numbers
  GroupParents walk_parents_;                   // for walk_as_built
  std::vector<int32_t> walk_first_, walk_who_;
  // Persons whose unions take an order of their own, other than text order
  // after the family that describes them.
  std::unordered_map<PersonIndex, std::vector<FamilyIndex>> orders_;
  std::vector<FamilyIndex> group_;  // the last group built
  StringIndex unknown_ = 0;         // the text "?"
  const Person empty_;
  std::unordered_map<uint64_t, PersonIndex> bound_;  // "?"-named parents of the run

  bool group_ready_ = false;
  std::vector<PersonIndex> candidates_;
  std::unordered_set<PersonIndex> in_group_;
  size_t cursor_ = 0;

  PersonIndex notes_person_ = 0;
  int32_t notes_occurrence_ = 0;
  int64_t notes_line_ = 0, notes_lines_ = 0;
  std::string notes_text_;
};

Compiler::Compiler(CompileOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Compiler::~Compiler() = default;

void Compiler::reserve(uint64_t text_bytes) {
  impl_->reserve(text_bytes);
}

void Compiler::read(io::SequentialFile& in, std::string_view name, std::string_view origin) {
  impl_->read(in, name, origin);
}

namespace {

class TextFile final : public io::SequentialFile {
 public:
  TextFile(std::string_view text, std::string name) : text_(text), name_(std::move(name)) {}
  const std::string& path() const override { return name_; }
  size_t read(void* buf, size_t n) override {
    const size_t k = std::min(n, text_.size());
    std::copy_n(text_.data(), k, static_cast<char*>(buf));
    text_.remove_prefix(k);
    return k;
  }

 private:
  std::string_view text_;
  std::string name_;
};

}  // namespace

void Compiler::read_text(std::string_view text, std::string_view name, std::string_view origin) {
  TextFile in(text, std::string(name));
  impl_->read(in, name, origin);
}

BaseArrays Compiler::finish() {
  const bool again = impl_->to_read_again();
  BaseArrays base = impl_->finish();
  if (again) return settled_by_reading_again(std::move(base));
  return base;
}

BaseArrays compile_text(std::string_view text) {
  CompileOptions options;
  options.progress = [](std::string_view) {};
  Compiler c(std::move(options));
  c.read_text(text, "-", "");
  return c.finish();
}

}  // namespace kvb::compile
