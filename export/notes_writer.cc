#include "export/notes_writer.h"

#include <algorithm>
#include <vector>

#include "export/source_writer.h"

namespace kvb {
namespace {

// Whether the person's notes are not empty.
bool has_notes(const BaseArrays& base, PersonIndex ip) {
  return !base.strings.text(base.persons.notes_at(ip)).empty();
}

// Keeps the last place of every person listed more than once.
void keep_last_places(std::vector<PersonIndex>& people) {
  if (people.size() < 2) return;
  struct Place {
    PersonIndex person;
    size_t at;
  };
  std::vector<Place> places(people.size());
  for (size_t i = 0; i < people.size(); ++i) places[i] = Place{people[i], i};
  // By person, the last place first; then drop the earlier places of each.
  std::sort(places.begin(), places.end(), [](const Place& x, const Place& y) {
    return x.person != y.person ? x.person < y.person : x.at > y.at;
  });
  auto last = std::unique(places.begin(), places.end(),
                          [](const Place& x, const Place& y) { return x.person == y.person; });
  places.erase(last, places.end());
  std::sort(places.begin(), places.end(),
            [](const Place& x, const Place& y) { return x.at < y.at; });
  people.clear();
  for (const Place& p : places) people.push_back(p.person);
}

}  // namespace

void write_group_notes(io::OutputChannel& out, const BaseArrays& base,
                       std::span<const FamilyIndex> families) {
  if (families.empty()) return;
  std::vector<PersonIndex> candidates;
  // A parent with parents of its own has its notes written where it is a child.
  auto add_parent = [&](PersonIndex ip) {
    if (has_notes(base, ip) && !base.ascends.parents_at(ip)) candidates.push_back(ip);
  };
  for (FamilyIndex i : families) {
    const FamilyView f = base.families.at(i);
    const Couple& c = base.couples.at(i);
    for (PersonIndex child : f.children) {
      if (has_notes(base, child)) candidates.push_back(child);
    }
    add_parent(c.mother);
    add_parent(c.father);
  }
  keep_last_places(candidates);
  for (PersonIndex ip : candidates) write_person_notes(out, base, ip);
}

void write_person_notes(io::OutputChannel& out, const BaseArrays& base, PersonIndex ip) {
  const PersonView p = base.persons.at(ip);
  out.write("\nnotes ");
  source_word(out, base, p.surname);
  out.write_byte(' ');
  source_word(out, base, p.first_name);
  if (p.occurrence != 0) {
    out.write_byte('.');
    write_decimal(out, p.occurrence);
  }
  out.write("\nbeg\n");
  out.write(base.strings.text(p.notes));
  out.write("\nend notes\n");
}

}  // namespace kvb
