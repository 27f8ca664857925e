// export_base on several threads.
//
// The leading thread walks the families as export_base does (GroupPlanner)
// and gathers consecutive groups into runs. The other threads first find the
// groups ahead of the walk (GroupsAhead), which then mostly takes them as
// found; then every thread formats runs, each
// into a buffer of its own, through channels of the buffer sizes of the
// channels the groups go to: the writers choose their ways by the buffer's
// size, so a run's bytes, and those written before a failure, are the ones
// the channel itself would hold. The leading thread writes the runs' bytes to
// their channels in the order of the runs, and formats runs too whenever it
// can neither plan nor write. A channel writes its file by the bytes it is
// given, not by how they are cut, so the files are written at the same points
// and in the same order as on one thread: a failing file fails at the same
// byte, with the same bytes in the others. A few runs per thread are in memory at once;
// their buffers are kept from one run to the next.
//
// A failure stops the writing at the first failing group in the order of the
// writing: the groups before it are written, then the bytes its formatting had
// written when it failed, and its failure is rethrown. A failure of the walk
// is rethrown once every group planned before it is written.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "export/family_writer.h"
#include "export/group_planner.h"
#include "storage/error.h"
#include "storage/parallel.h"

namespace kvb {
namespace {

// A file that is a string: where a run's formatting channels flush to.
class BufferFile final : public io::WritableFile {
 public:
  const std::string& path() const override { return path_; }
  void append(const void* data, size_t n) override {
    to_->append(static_cast<const char*>(data), n);
  }
  void append_two(const void* first, size_t n1, const void* second, size_t n2) override {
    to_->append(static_cast<const char*>(first), n1);
    to_->append(static_cast<const char*>(second), n2);
  }
  void seek(uint64_t) override { throw Error::invalid_argument("a run's buffer cannot seek"); }
  void sync() override {}
  void close() override {}
  void write_to(std::string& to) { to_ = &to; }

 private:
  std::string path_ = "run buffer";
  std::string* to_ = nullptr;
};

// Consecutive groups and, once formatted, their bytes.
struct Run {
  struct Group {
    io::OutputChannel* channel;
    bool separate;
    uint32_t begin, end;  // its families in `families`
  };
  // Bytes of `bytes` for one channel: those after the previous segment's, up to `end`.
  struct Segment {
    io::OutputChannel* channel;
    size_t end;
  };

  void clear() {
    groups.clear();
    families.clear();
    bytes.clear();
    segments.clear();
    units = 0;
    failure = nullptr;
    formatted = false;
  }

  std::vector<Group> groups;
  std::vector<FamilyIndex> families;
  size_t units = 0;  // families and children: what formatting them takes, roughly
  std::string bytes;
  std::vector<Segment> segments;
  std::exception_ptr failure;  // the formatting's, after the bytes it wrote
  bool formatted = false;      // guarded by the pipeline's mutex
};

// Formats runs on one thread: a channel over a run's buffer for each buffer
// size met.
class Formatter {
 public:
  explicit Formatter(const BaseArrays& base) : base_(base) {}

  void format(Run& run) {
    io::OutputChannel* active = nullptr;  // the formatting channel in use
    io::OutputChannel* target = nullptr;  // where its bytes go
    auto end_segment = [&] {
      if (active == nullptr) return;
      active->flush();
      if (!run.segments.empty() && run.segments.back().channel == target) {
        run.segments.back().end = run.bytes.size();
      } else {
        run.segments.push_back({target, run.bytes.size()});
      }
    };
    try {
      for (const Run::Group& g : run.groups) {
        if (g.channel != target) {
          end_segment();
          active = &channel_for(g.channel->buffer_size(), run);
          target = g.channel;
        }
        write_group(*active, base_, g.separate,
                    std::span<const FamilyIndex>(run.families).subspan(g.begin, g.end - g.begin));
      }
      end_segment();
    } catch (...) {
      run.failure = std::current_exception();
      try {
        end_segment();
      } catch (...) {
        // What was formatted of the group is lost; the first failure stands.
      }
    }
  }

 private:
  struct Channel {
    BufferFile file;
    std::unique_ptr<io::OutputChannel> channel;
  };

  io::OutputChannel& channel_for(size_t buffer_size, Run& run) {
    for (auto& c : channels_) {
      if (c->channel->buffer_size() == buffer_size) {
        c->file.write_to(run.bytes);
        return *c->channel;
      }
    }
    auto c = std::make_unique<Channel>();
    c->channel = std::make_unique<io::OutputChannel>(c->file, buffer_size);
    c->file.write_to(run.bytes);
    channels_.push_back(std::move(c));
    return *channels_.back()->channel;
  }

  const BaseArrays& base_;
  std::vector<std::unique_ptr<Channel>> channels_;
};

class Pipeline {
 public:
  Pipeline(const BaseArrays& base, OutputTable& table, parallel::Workers& workers)
      : base_(base),
        table_(table),
        workers_(workers),
        threads_(workers.size()),
        ahead_(base, false),
        // Room for a run on every thread and a few more, planned ahead; on
        // very many threads, the runs in memory stay few.
        ring_(std::min<size_t>(size_t{threads_} + 4, 64)),
        // Runs small enough for every thread to have several, and no larger
        // than some 150 KiB of text: larger than the output buffers, so
        // they are written through them.
        run_units_(std::clamp<size_t>(base.families.size() / (8 * size_t{threads_}), 1, 3072)) {}

  void run() {
    workers_.for_each(threads_, [this](size_t k) {
      if (k == 0) {
        lead();
      } else {
        follow();
      }
    });
  }

 private:
  Run& slot(uint64_t sequence) { return ring_[sequence % ring_.size()]; }

  // Plans and writes; formats when there is nothing else to do.
  void lead() {
    Formatter formatter(base_);
    try {
      std::exception_ptr walk_failure;
      {
        // Small pages, as the tables loaded on several threads.
        GroupPlanner planner(base_, table_, false, &ahead_);
        PlannedGroup group;
        Run* run = nullptr;
        for (;;) {
          try {
            if (!planner.next(group)) break;
          } catch (...) {
            walk_failure = std::current_exception();
            break;
          }
          if (run == nullptr) run = &free_slot(formatter);
          add(*run, group);
          if (run->units >= run_units_) {
            publish();
            run = nullptr;
            write_formatted();
          }
        }
        if (run != nullptr) publish();
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        planning_over_ = true;
      }
      work_.notify_all();
      while (written_ < planned_) {
        wait_for_head(formatter);
        write_head();
      }
      if (walk_failure) std::rethrow_exception(walk_failure);
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
      }
      work_.notify_all();
      throw;
    }
  }

  // Classifies families ahead of the walk, then formats runs until there
  // are no more.
  void follow() {
    ahead_.work();
    Formatter formatter(base_);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!(stopped_ || taken_ < planned_ || planning_over_)) {
        ++idle_;
        work_.wait(lock, [this] { return stopped_ || taken_ < planned_ || planning_over_; });
        --idle_;
      }
      if (stopped_) return;
      if (taken_ == planned_) return;  // planning is over
      format_next(formatter, lock);
    }
  }

  // Takes the next run not yet taken and formats it; the lock is held on
  // entry and on return.
  void format_next(Formatter& formatter, std::unique_lock<std::mutex>& lock) {
    Run& run = slot(taken_++);
    lock.unlock();
    formatter.format(run);
    lock.lock();
    run.formatted = true;
    if (leader_waits_) formatted_.notify_one();
  }

  void add(Run& run, const PlannedGroup& group) {
    const auto begin = static_cast<uint32_t>(run.families.size());
    run.families.insert(run.families.end(), group.families.begin(), group.families.end());
    run.groups.push_back(
        {group.channel, group.separate, begin, static_cast<uint32_t>(run.families.size())});
    for (FamilyIndex g : group.families) {
      run.units += 1 + base_.families[static_cast<size_t>(g)].children.size();
    }
  }

  // The slot of the next run, once a slot is free: meanwhile runs are written
  // as they are formatted, and formatted here when none is.
  Run& free_slot(Formatter& formatter) {
    while (planned_ - written_ == ring_.size()) {
      wait_for_head(formatter);
      write_head();
    }
    Run& run = slot(planned_);
    run.clear();
    return run;
  }

  void publish() {
    bool wake;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++planned_;
      wake = idle_ > 0;
    }
    if (wake) work_.notify_one();
  }

  // Writes the runs at the head that are formatted, without waiting.
  void write_formatted() {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (written_ == planned_ || !slot(written_).formatted) return;
      }
      write_head();
    }
  }

  // Until the run at the head is formatted, formats the others.
  void wait_for_head(Formatter& formatter) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!slot(written_).formatted) {
      if (taken_ < planned_) {
        format_next(formatter, lock);
      } else {
        leader_waits_ = true;
        formatted_.wait(lock);
        leader_waits_ = false;
      }
    }
  }

  // Writes the run at the head, formatted; rethrows its failure after the
  // bytes formatted before it.
  void write_head() {
    Run& run = slot(written_);
    size_t from = 0;
    for (const Run::Segment& s : run.segments) {
      s.channel->write_bytes(run.bytes.data() + from, s.end - from);
      from = s.end;
    }
    if (run.failure) std::rethrow_exception(run.failure);
    std::lock_guard<std::mutex> lock(mutex_);
    ++written_;
  }

  const BaseArrays& base_;
  OutputTable& table_;
  parallel::Workers& workers_;
  const unsigned threads_;
  GroupsAhead ahead_;
  std::vector<Run> ring_;
  const size_t run_units_;

  std::mutex mutex_;
  std::condition_variable work_;       // for the followers: a run to format, or the end
  std::condition_variable formatted_;  // for the leader: a run formatted
  // Runs are numbered in order: planned_ of them handed out, taken_ taken
  // for formatting, written_ written (the leader alone changes planned_ and
  // written_; all under the mutex).
  uint64_t planned_ = 0, taken_ = 0, written_ = 0;
  bool planning_over_ = false, stopped_ = false;
  unsigned idle_ = 0;          // followers waiting for work
  bool leader_waits_ = false;  // for a run to be formatted
};

}  // namespace

void export_base(const BaseArrays& base, OutputTable& table, unsigned threads) {
  if (threads <= 1) {
    export_base(base, table);
    return;
  }
  parallel::Workers workers(threads);
  export_base(base, table, workers);
}

void export_base(const BaseArrays& base, OutputTable& table, parallel::Workers& workers) {
  if (workers.size() <= 1) {
    export_base(base, table);
    return;
  }
  Pipeline(base, table, workers).run();
}

}  // namespace kvb
