/*
 * Checks the text of notes blocks, first for one person and then for a list of families. Each test
 * fills a builder, builds the arrays from it, and captures what the writer puts out. The
 * single-person cases compare whole blocks byte for byte; the family cases compare mainly which
 * persons get a block and in what order.
 */
#include "export/notes_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/base_builder.h"
#include "support/capture.h"
#include "support/memory_env.h"

namespace kvb {
namespace {

using test::BaseBuilder;
using test::Capture;

TEST(PersonNotes, BlockHoldsTheTextAsStored) {
  const struct {
    const char* first;
    const char* surname;
    int32_t occurrence;
    std::string notes;
    // The header puts the surname first, turns spaces in names into underscores and leaves out
    // occurrence 0. The notes keep their own spaces and line ends, and one newline is added after
    // them, so a text ending in a newline is followed by an empty line.
    std::string block;
  } cases[] = {
      {"Jean", "Dupont", 2, "the note", "\nnotes Dupont Jean.2\nbeg\nthe note\nend notes\n"},
      {"Jean", "Dupont", 0, "x", "\nnotes Dupont Jean\nbeg\nx\nend notes\n"},
      {"?", "?", 3, "x", "\nnotes ? ?.3\nbeg\nx\nend notes\n"},  // the number whatever the names
      {"Anne Marie", "de la Tour", 0, " (two)\nlines",
       "\nnotes de_la_Tour Anne_Marie\nbeg\n (two)\nlines\nend notes\n"},
      {"Jean", "Dupont", 0, "ends with a newline\n",
       "\nnotes Dupont Jean\nbeg\nends with a newline\n\nend notes\n"},
      {"Jean", "Dupont", 0, "a\nend notes\nb",
       "\nnotes Dupont Jean\nbeg\na\nend notes\nb\nend notes\n"},
  };
  for (const auto& c : cases) {
    BaseBuilder b;
    const PersonIndex p = b.add_person(c.first, c.surname, c.occurrence);
    b.edit_person(p, [&](Person& x) { x.notes = b.intern(c.notes); });
    const BaseArrays base = b.build();
    Capture cap;
    write_person_notes(cap.out(), base, p);
    EXPECT_EQ(cap.text(), c.block);
  }
}

// Jean, without parents, marries Marie (who has parents) and then Anne; Paul
// and Luc are Marie's children; Marie is the child of Pierre and Rose.
struct GroupFixture {
  // Members are initialized in the order they are declared: the builder must come before the
  // persons, the persons before the families that use their indexes, and base after all of them.
  BaseBuilder b;
  PersonIndex jean = b.add_person("Jean", "Dupont");
  PersonIndex marie = b.add_person("Marie", "Martin");
  PersonIndex anne = b.add_person("Anne", "Morel");
  PersonIndex paul = b.add_person("Paul", "Dupont");
  PersonIndex luc = b.add_person("Luc", "Dupont");
  PersonIndex pierre = b.add_person("Pierre", "Martin");
  PersonIndex rose = b.add_person("Rose", "Martin");
  FamilyIndex with_marie = b.add_family(jean, marie, {paul, luc});
  FamilyIndex with_anne = b.add_family(jean, anne);
  FamilyIndex maries_parents = b.add_family(pierre, rose, {marie});

  // Luc is left out of the list, so he has no notes and no expected result names him.
  BaseArrays base = [this] {
    // Each note is the person's first name.
    for (PersonIndex p : {jean, marie, anne, paul, pierre, rose}) {
      b.edit_person(p, [](Person& x) { x.notes = x.first_name; });
    }
    return b.build();
  }();

  // The notes written for the families, one word per block.
  std::string notes_of(const std::vector<FamilyIndex>& families) {
    Capture cap;
    write_group_notes(cap.out(), base, families);
    const std::string text = cap.text();
    std::string notes;
    for (size_t at = text.find("\nbeg\n"); at != std::string::npos;
         at = text.find("\nbeg\n", at + 1)) {
      // Skips the five bytes of "\nbeg\n". The note is then read up to the next newline, which is
      // enough because each one is a single first name.
      const size_t start = at + 5;
      notes += text.substr(start, text.find('\n', start) - start) + " ";
    }
    return notes;
  }
};

TEST(GroupNotes, ChildrenThenMotherThenFatherEachAtItsLastPlace) {
  GroupFixture fx;
  // Marie has parents: her notes go with the family she is a child of.
  EXPECT_EQ(fx.notes_of({fx.with_marie, fx.with_anne}), "Paul Anne Jean ");
  // Jean is the father in both families, so his block waits for the second one, whichever that is.
  EXPECT_EQ(fx.notes_of({fx.with_anne, fx.with_marie}), "Anne Paul Jean ");
  EXPECT_EQ(fx.notes_of({fx.maries_parents}), "Marie Rose Pierre ");
  // Marie is passed over as a mother in the first family and written as a child in the second,
  // before her own parents.
  EXPECT_EQ(fx.notes_of({fx.with_marie, fx.maries_parents, fx.with_anne}),
            "Paul Marie Rose Pierre Anne Jean ");
  EXPECT_EQ(fx.notes_of({}), "");
}

TEST(GroupNotes, NobodyWithNotesWritesNothing) {
  BaseBuilder b;
  const PersonIndex f = b.add_person("Jean", "Dupont");
  const PersonIndex m = b.add_person("Marie", "Martin");
  const PersonIndex c = b.add_person("Paul", "Dupont");
  b.add_family(f, m, {c});
  const BaseArrays base = b.build();
  Capture cap;
  // Index 0 is the only family in this base.
  write_group_notes(cap.out(), base, std::vector<FamilyIndex>{0});
  EXPECT_EQ(cap.text(), "");
}

}  // namespace
}  // namespace kvb
