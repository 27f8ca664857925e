// The records of a GEDCOM file read ahead on a thread of their own, while
// the caller does its work on the records before them: the reading (lines
// split and parsed, CONT and CONC folded, texts converted) takes about a
// third of an import.
//
// What the caller sees is what Reader::next gives, in the same order: every
// record of the file, then the end; a failure of the reading is thrown by
// next() where Reader::next would have thrown it, once every record before
// it has been taken. The thread reads a batch of records at a time (at most
// kRecords records, or records holding kBytes of memory and one record more)
// into one of three batches, and waits while the caller has not freed one:
// so it holds at most a few batches of records beyond the one being taken.
// A freed batch keeps the memory of its records for the next ones, but for
// a record that held much, whose memory goes back.
//
// Without a thread to be had, or when asked for none, the records are read
// on the caller's thread as they are taken.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "gedcom/ged_reader.h"

namespace kvb::gedcom {

class ReadAhead {
 public:
  static constexpr size_t kRecords = 2048;
  static constexpr size_t kBytes = size_t{1} << 20;
  // A taken record that holds more than this is freed, not kept for reuse.
  static constexpr size_t kKeptBytes = size_t{1} << 20;

  // Takes the records of `reader`, which nothing else reads meanwhile
  // (Reader::fail may be called); `on_a_thread` false reads them on the
  // caller's thread.
  ReadAhead(Reader& reader, bool on_a_thread);
  // Stops the reading once the batch being read is complete (which may wait
  // for a slow input) and waits for its thread. The reader's counts (its
  // text counts, the lines after "0 TRLR") are its own again afterwards.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next record, valid until the next call; nullptr at "0 TRLR".
  const Record* next();

 private:
  struct Batch {
    std::vector<Record> records;
    size_t count = 0;
    bool end = false;            // "0 TRLR" after the records
    std::exception_ptr failure;  // the reading failed after the records
  };

  void read_batches();  // the thread
  void fill(Batch& b);
  void give_back(Batch* b);

  Reader& reader_;
  Record one_;  // without a thread

  std::mutex mutex_;
  std::condition_variable changed_;
  Batch batches_[3];
  std::vector<Batch*> free_;  // to be filled
  std::deque<Batch*> full_;   // filled, in file order
  bool stopping_ = false;
  std::thread thread_;

  Batch* taking_ = nullptr;  // the caller's
  size_t taken_ = 0;         // of its records
};

}  // namespace kvb::gedcom
