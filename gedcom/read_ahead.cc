#include "gedcom/read_ahead.h"

#include <system_error>
#include <utility>

namespace kvb::gedcom {

ReadAhead::ReadAhead(Reader& reader, bool on_a_thread) : reader_(reader) {
  if (!on_a_thread) return;
  for (Batch& b : batches_) free_.push_back(&b);
  try {
    thread_ = std::thread([this] { read_batches(); });
  } catch (const std::system_error&) {
    // No thread to be had: the records are read as they are taken.
  }
}

ReadAhead::~ReadAhead() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void ReadAhead::read_batches() {
  for (;;) {
    Batch* b = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !free_.empty(); });
      if (stopping_) return;
      b = free_.back();
      free_.pop_back();
    }
    fill(*b);
    const bool last = b->end || b->failure;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      full_.push_back(b);
    }
    changed_.notify_all();
    if (last) return;
  }
}

void ReadAhead::fill(Batch& b) {
  b.count = 0;
  b.end = false;
  b.failure = nullptr;
  size_t bytes = 0;
  try {
    while (b.count < kRecords && bytes < kBytes) {
      if (b.count == b.records.size()) b.records.emplace_back();
      Record& r = b.records[b.count];
      if (!reader_.next(r)) {
        b.end = true;
        return;
      }
      bytes += r.held_bytes();
      ++b.count;
    }
  } catch (...) {
    b.failure = std::current_exception();
  }
}

void ReadAhead::give_back(Batch* b) {
  // What the batch keeps for its next records is what these took (the
  // reader hands memory on from record to record), less any large record:
  // records left over from a batch of more are dropped.
  b->records.resize(b->count);
  for (Record& r : b->records) {
    if (r.held_bytes() > kKeptBytes) r = Record();
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(b);
  }
  changed_.notify_all();
}

const Record* ReadAhead::next() {
  if (!thread_.joinable()) return reader_.next(one_) ? &one_ : nullptr;
  for (;;) {
    if (taking_) {
      if (taken_ < taking_->count) return &taking_->records[taken_++];
      if (taking_->failure) std::rethrow_exception(taking_->failure);
      if (taking_->end) return nullptr;
      give_back(std::exchange(taking_, nullptr));
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !full_.empty(); });
    taking_ = full_.front();
    full_.pop_front();
    taken_ = 0;
  }
}

}  // namespace kvb::gedcom
