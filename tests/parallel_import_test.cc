// A GEDCOM file read ahead on a thread of its own while its records are
// taken in: the records in the file's order, a failure of the reading where
// the reader says it, and the import's base and summary those of one thread.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gedcom/ged_import.h"
#include "gedcom/ged_reader.h"
#include "gedcom/read_ahead.h"
#include "gedcom/selection.h"
#include "gedcom/writer.h"
#include "storage/error.h"
#include "support/capture.h"
#include "support/same_arrays.h"
#include "tools/generator.h"

namespace kvb::gedcom {
namespace {

// Every part of every line of a record.
std::string describe(const Record& r) {
  std::string out;
  for (size_t i = 0; i < r.size(); ++i) {
    out += std::to_string(r.level(i)) + "|" + std::to_string(r.line_number(i)) + "|" +
           std::to_string(r.end(i)) + "|" + std::string(r.tag(i)) + "|" + std::string(r.xref(i)) +
           "|" + std::string(r.pointer(i)) + "|" + std::string(r.value(i)) + "\n";
  }
  return out;
}

struct Taken {
  std::vector<std::string> records;
  std::optional<std::string> failure;
};

// The records of `file` as Reader::next gives them on the caller's thread,
// or through a ReadAhead.
Taken take(const std::string& file, std::optional<bool> on_a_thread) {
  StringInput in(file);
  Taken t;
  try {
    Reader reader(in, "f.ged");
    if (!on_a_thread) {
      Record r;
      while (reader.next(r)) t.records.push_back(describe(r));
    } else {
      ReadAhead ahead(reader, *on_a_thread);
      while (const Record* r = ahead.next()) t.records.push_back(describe(*r));
    }
  } catch (const Error& e) {
    t.failure = e.report();
  }
  return t;
}

std::string header() {
  return "0 HEAD\n1 SOUR PAF\n1 GEDC\n2 VERS 5.5.1\n1 CHAR UTF-8\n";
}

// Many batches of records of several shapes: persons, families, and every
// 700th a note long enough to be freed once taken.
std::string many_records(int n) {
  std::string out = header();
  const std::string long_line(ReadAhead::kKeptBytes / 3, 'x');
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    if (i % 700 == 5) {
      out += "0 @N" + id + "@ NOTE " + long_line + "\n1 CONC " + long_line + "\n1 CONT " +
             long_line + "\n1 CONT caf\xC3\xA9\n";
    } else if (i % 3 == 0) {
      out += "0 @F" + id + "@ FAM\n1 HUSB @I" + id + "@\n1 MARR\n2 DATE 1 JAN 1900\n";
    } else {
      out += "0 @I" + id + "@ INDI\n1 NAME Jean /Dupont " + id + "/\n1 BIRT\n2 PLAC Paris\n";
    }
  }
  return out;
}

TEST(ParallelImport, RecordsComeInTheReadersOrderOnAnyThread) {
  const std::string file = many_records(5000) + "0 TRLR\n1 after the end\n";
  const Taken plain = take(file, std::nullopt);
  ASSERT_FALSE(plain.failure) << *plain.failure;
  ASSERT_EQ(plain.records.size(), 5000u);
  for (const bool on_a_thread : {false, true}) {
    const Taken t = take(file, on_a_thread);
    EXPECT_FALSE(t.failure) << *t.failure;
    EXPECT_TRUE(t.records == plain.records) << on_a_thread;
  }
}

TEST(ParallelImport, AFailureOfTheReadingComesAfterTheRecordsBeforeIt) {
  const std::string many = many_records(3000);
  const std::string cases[] = {
      many,                                                  // cut short
      many + "0 @I1@ INDI\n2 NAME jumps a level\n0 TRLR\n",  // a bad line after every batch
      header() + "0 @I1@ INDI\n1 NAME\nnot a line\n" + many + "0 TRLR\n",  // in the first batch
      many_records(2 * ReadAhead::kRecords - 1) + "x\n" + many + "0 TRLR\n",
  };
  for (const std::string& file : cases) {
    const Taken plain = take(file, std::nullopt);
    ASSERT_TRUE(plain.failure);
    const Taken t = take(file, true);
    EXPECT_EQ(t.failure, plain.failure);
    EXPECT_TRUE(t.records == plain.records) << *plain.failure;
  }
}

TEST(ParallelImport, TakingFewerRecordsThanAreReadStopsTheReading) {
  const std::string file = many_records(20 * static_cast<int>(ReadAhead::kRecords)) + "0 TRLR\n";
  StringInput in(file);
  Reader reader(in, "f.ged");
  {
    ReadAhead ahead(reader, true);
    ASSERT_NE(ahead.next(), nullptr);
  }  // ends without waiting for the rest of the file
  Record r;
  EXPECT_TRUE(reader.next(r));  // the reader is the caller's again
}

TEST(ParallelImport, TheBaseAndTheSummaryOfOneThread) {
  std::vector<BaseArrays> bases;
  for (const uint64_t seed : {1, 2, 3}) bases.push_back(gen::generate_base({3000, seed}));
  bases.push_back(gen::sample_base());
  for (const BaseArrays& base : bases) {
    const Selection s(base, {});
    test::Capture c(1 << 16);
    write_gedcom(c.out(), base, s, Header{"0", "test"});
    const std::string file = c.text();
    ImportSummary one, two;
    StringInput in1(file), in2(file);
    const BaseArrays a = import_gedcom(in1, "f.ged", one, file.size(), 1);
    const BaseArrays b = import_gedcom(in2, "f.ged", two, file.size(), 2);
    EXPECT_EQ(test::first_difference(a, b), nullptr);
    EXPECT_EQ(summary_text("p", one), summary_text("p", two));
  }
}

}  // namespace
}  // namespace kvb::gedcom
