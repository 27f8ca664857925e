// Loading the arrays of a base on several threads (Base::load_all(threads)).
//
// Each array not yet loaded is read in parts: runs of consecutive elements,
// each read by one thread from the position its first element has by the
// access file, straight into its rows of the table (storage/tables.h); a
// small array is one part, which needs no access entry.
// The access file is only a guess. The first part starts just after the
// array's header, where the first element must be; each part must end exactly
// where the next one starts. Then every part began at the start of its first
// element, and read the bytes the whole read would read, the same way. An
// array whose parts disagree, whose access entries or headers cannot be read,
// or whose parts fail, is read whole again, on one thread, as load_all() reads
// it: its table, or its failure, is the one load_all() gives.
//
// Every thread reads through channels of its own over the base file; the
// base's own channels are left alone.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "storage/base.h"
#include "storage/body_stream.h"
#include "storage/error.h"
#include "storage/parallel.h"
#include "storage/record_codec.h"

namespace kvb {
namespace detail {

namespace {

// The window through which a part is read.
constexpr size_t kPartWindow = size_t{256} << 10;

}  // namespace

class ParallelLoad {
 public:
  ParallelLoad(Base& base, const LoadOptions& options) : base_(base), options_(options) {}
  void run();

 private:
  // One array being loaded: what is read by which job, and what came of it.
  class ArrayLoad {
   public:
    virtual ~ArrayLoad() = default;
    // The bytes of its body, 0 when it cannot be read in parts.
    virtual uint64_t body_bytes() = 0;
    // Splits it into `parts` parts, or fewer (1: read whole); returns the
    // number of jobs.
    virtual size_t plan(size_t parts) = 0;
    virtual uint64_t job_bytes(size_t job) const = 0;
    virtual void run_job(size_t job) = 0;
    // After every job: whether the parts agree; if they do, the pools of the
    // table are sized and place_part() of every part remains to be done,
    // otherwise the array is read whole again by read_again().
    virtual bool parts_agree() = 0;
    virtual size_t part_count() const = 0;
    virtual void place_part(size_t k) = 0;
    virtual void read_again() = 0;
    // Keeps the table as the loaded array, its patches laid over on the
    // workers, or rethrows the failure.
    virtual void commit(parallel::Workers& workers) = 0;
  };

  template <class Traits>
  class TypedLoad final : public ArrayLoad {
    using Table = typename Traits::Table;
    using Part = typename Table::Part;

   public:
    TypedLoad(StoredArray<Traits>& array, io::RandomAccessFile& base_file,
              io::RandomAccessFile& access_file)
        : array_(array), base_file_(base_file), access_file_(access_file) {}

    uint64_t body_bytes() override {
      try {
        found_ = find_body();
      } catch (const Error&) {
        found_ = false;  // read whole: the whole read says what is wrong
      }
      return found_ ? body_end_ - body_start_ : 0;
    }

    size_t plan(size_t parts) override {
      if (!found_) return 1;  // whole
      parts = std::clamp<size_t>(parts, 1,
                                 std::max<size_t>(1, static_cast<size_t>(array_.stored_count_)));
      try {
        find_starts(parts);
      } catch (const Error&) {
        firsts_.clear();
      }
      if (firsts_.empty()) return 1;
      try {
        ends_.assign(parts, 0);
        done_.assign(parts, 0);
        table_.emplace();
        // With room for the patches beyond the end, laid over afterwards.
        table_->size_for_parts(static_cast<size_t>(array_.stored_count_),
                               static_cast<size_t>(array_.count_));
        parts_.reserve(parts);
        for (size_t k = 0; k < parts; ++k) {
          parts_.push_back(table_->part(firsts_[k], firsts_[k + 1] - firsts_[k]));
        }
      } catch (const std::bad_alloc&) {
        // Read whole: the whole read fails, or not, as load_all() does.
        parts_.clear();
        table_.reset();
        return 1;
      }
      return parts;
    }

    uint64_t job_bytes(size_t job) const override {
      if (parts_.empty()) return body_end_ - body_start_;
      return (job + 1 < starts_.size() ? starts_[job + 1] : body_end_) - starts_[job];
    }

    void run_job(size_t job) override {
      if (parts_.empty()) {
        read_whole_now();
        return;
      }
      try {
        io::InputChannel in(base_file_);
        in.seek(starts_[job]);
        BodyStream src(in, body_end_ - starts_[job], kPartWindow);
        const char* name = layout::array_name(Traits::kId);
        if (job == 0 && src.array_header(name) != static_cast<uint64_t>(array_.stored_count_))
          return;
        codec::read_part(src, firsts_[job], firsts_[job + 1] - firsts_[job], parts_[job]);
        ends_[job] = starts_[job] + src.consumed();
        done_[job] = 1;
      } catch (...) {
        // Read again whole below, for its table or its failure.
      }
    }

    bool parts_agree() override {
      if (parts_.empty()) return true;
      bool agree = true;
      for (size_t k = 0; k < parts_.size() && agree; ++k) {
        agree = done_[k] && (k + 1 == parts_.size() || ends_[k] == starts_[k + 1]);
      }
      if (agree) {
        try {
          join_parts();
          return true;
        } catch (...) {
        }
      }
      parts_.clear();
      table_.reset();
      return false;
    }

    size_t part_count() const override { return place_ ? parts_.size() : 0; }
    void place_part(size_t k) override {
      if constexpr (requires(Table t, Part p) { t.place(p); }) table_->place(parts_[k]);
    }
    void read_again() override { read_whole_now(); }

    void commit(parallel::Workers& workers) override {
      if (failure_) std::rethrow_exception(failure_);
      parts_.clear();
      array_.keep(std::move(*table_), &workers);
    }

   private:
    void read_whole_now() {
      try {
        io::InputChannel in(base_file_);
        table_.emplace(array_.read_whole(in));
      } catch (...) {
        failure_ = std::current_exception();
      }
    }

    // The body of the array's whole value, when it holds no back-references
    // and lies within the file.
    bool find_body() {
      if (array_.position_ < 0) return false;
      io::InputChannel in(base_file_);
      in.seek(static_cast<uint64_t>(array_.position_));
      const WholeHeader header = read_whole_header(in);
      if (header.object_count > 0) return false;
      body_start_ = static_cast<uint64_t>(array_.position_) + kWholeHeaderSize;
      body_end_ = body_start_ + header.body_length;
      // The array's header: a block of tag 0 holding the stored count.
      uint8_t head[9];
      const size_t got = static_cast<size_t>(std::min<uint64_t>(sizeof head, header.body_length));
      in.read_exact(head, got);
      code::Reader r(head, head + got, code::Form::Whole, header.body_length - got);
      const code::Item it = r.next();
      // Every element takes a byte at least: a count the body cannot hold
      // is left to the whole read, which reserves no room for it.
      if (it.kind != code::Item::Kind::Block || it.tag != 0 ||
          it.length != static_cast<uint64_t>(array_.stored_count_) ||
          it.length > header.body_length) {
        return false;
      }
      first_element_ = body_start_ + r.offset();
      return true;
    }

    // The first element of each part (and the count at the end) and where it
    // starts by the access file, the first part starting at the array's header.
    void find_starts(size_t parts) {
      const auto n = static_cast<uint64_t>(array_.stored_count_);
      firsts_.assign(parts + 1, 0);
      starts_.assign(parts, 0);
      starts_[0] = body_start_;
      io::InputChannel acc(access_file_);
      uint64_t previous = first_element_;
      for (size_t k = 1; k <= parts; ++k) firsts_[k] = n * k / parts;
      for (size_t k = 1; k < parts; ++k) {
        acc.seek(array_.access_offset_ + 4 * firsts_[k]);
        const int32_t at = layout::read_int(acc);
        // Every element takes a byte at least.
        const uint64_t lowest = previous + (firsts_[k] - firsts_[k - 1]);
        if (at < 0 || static_cast<uint64_t>(at) < lowest ||
            static_cast<uint64_t>(at) + (n - firsts_[k]) > body_end_) {
          firsts_.clear();
          return;
        }
        starts_[k] = static_cast<uint64_t>(at);
        previous = starts_[k];
      }
    }

    // Persons and families size their pools now, their parts placed next;
    // the others join at once.
    void join_parts() {
      if constexpr (requires(Table t, std::span<Part> p) { t.gather(p); }) {
        table_->gather(parts_, array_.patch_list_elements());
        place_ = true;
      } else if constexpr (requires(Table t, std::span<Part> p) { t.join(p); }) {
        table_->join(parts_);
      }
    }

    StoredArray<Traits>& array_;
    io::RandomAccessFile& base_file_;
    io::RandomAccessFile& access_file_;
    bool found_ = false;  // the body is one to read in parts
    uint64_t body_start_ = 0, body_end_ = 0, first_element_ = 0;
    std::vector<uint64_t> firsts_, starts_, ends_;
    std::vector<uint8_t> done_;
    std::optional<Table> table_;
    std::vector<Part> parts_;
    bool place_ = false;  // the parts' list elements remain to be placed
    std::exception_ptr failure_;
  };

  template <class Traits>
  void add(StoredArray<Traits>& array);

  Base& base_;
  LoadOptions options_;
  std::vector<std::unique_ptr<ArrayLoad>> loads_;  // in array order
};

void ParallelLoad::run() {
  add(*base_.persons_);
  add(*base_.ascends_);
  add(*base_.families_);
  add(*base_.couples_);
  add(*base_.strings_);
  if (loads_.empty()) return;
  std::optional<parallel::Workers> own;
  parallel::Workers& workers = options_.workers ? *options_.workers : own.emplace(options_.threads);
  const uint64_t threads = workers.size();

  // Parts of about the same size, four per thread, so that the threads finish
  // together (two per thread took 5% longer on 1,000,000 persons, eight
  // per thread no less than four).
  std::vector<uint64_t> bytes(loads_.size());
  uint64_t total = 0;
  for (size_t a = 0; a < loads_.size(); ++a) total += bytes[a] = loads_[a]->body_bytes();
  const uint64_t part_bytes =
      std::max<uint64_t>({options_.min_part_bytes, total / (4 * threads), 1});
  struct Job {
    ArrayLoad* load;
    size_t index;
    uint64_t bytes;
  };
  std::vector<Job> jobs;
  for (size_t a = 0; a < loads_.size(); ++a) {
    const size_t parts = static_cast<size_t>(std::max<uint64_t>(1, bytes[a] / part_bytes));
    const size_t n = loads_[a]->plan(parts);
    for (size_t k = 0; k < n; ++k) jobs.push_back({loads_[a].get(), k, loads_[a]->job_bytes(k)});
  }
  // The largest first.
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const Job& x, const Job& y) { return x.bytes > y.bytes; });
  workers.for_each(jobs.size(), [&](size_t j) { jobs[j].load->run_job(jobs[j].index); });

  // Then the parts' list elements placed, and the arrays whose parts
  // disagree read again whole.
  jobs.clear();
  for (auto& load : loads_) {
    if (!load->parts_agree()) {
      jobs.push_back({load.get(), SIZE_MAX, 0});
      continue;
    }
    for (size_t k = 0; k < load->part_count(); ++k) jobs.push_back({load.get(), k, 0});
  }
  workers.for_each(jobs.size(), [&](size_t j) {
    if (jobs[j].index == SIZE_MAX) {
      jobs[j].load->read_again();
    } else {
      jobs[j].load->place_part(jobs[j].index);
    }
  });

  for (auto& load : loads_) load->commit(workers);
}

template <class Traits>
void ParallelLoad::add(StoredArray<Traits>& array) {
  if (array.loaded_) return;
  if (loads_.empty()) base_.check_open();
  loads_.push_back(
      std::make_unique<TypedLoad<Traits>>(array, *base_.base_file_, *base_.access_file_));
}

}  // namespace detail

const BaseArrays& Base::load_all(const LoadOptions& options) {
  if ((options.workers ? options.workers->size() : options.threads) <= 1) return load_all();
  detail::ParallelLoad(*this, options).run();
  return arrays_;
}

}  // namespace kvb
