// A base as a GEDCOM 5.5.1 file (lineage-linked, UTF-8): the header, one INDI
// record per person written, one FAM record per family written, the trailer.
// docs/gedcom.md gives the mapping field by field; in short:
//
//   0 HEAD / 1 SOUR kvbgedcom / 2 VERS v / 2 NAME kvbgedcom / 1 SUBM @U1@
//     1 GEDC / 2 VERS 5.5.1 / 2 FORM LINEAGE-LINKED / 1 CHAR UTF-8
//   0 @U1@ SUBM / 1 NAME submitter
//   0 @I<index>@ INDI       the person at that index of `persons`
//     1 NAME First /Surname/ + 2 GIVN, 2 SURN, 2 NICK (the first nickname)
//     1 NAME Public /Surname/ + 2 TYPE public, GIVN, SURN
//     1 NAME Alias /Surname/ + 2 TYPE aka, 2 GIVN        a first-name alias
//     1 NAME First /Alias/ + 2 TYPE aka, 2 SURN          a surname alias
//     1 NAME Alias + 2 TYPE aka                          an alias
//     1 SEX M|F|U
//     1 FACT n + 2 TYPE occurrence                       occurrence number, not 0
//     1 FACT nickname + 2 TYPE nickname                  the second nickname on
//     1 BIRT [2 TYPE MarkedBirthDate] [2 DATE] [2 PLAC]
//     1 DEAT [Y] [2 TYPE DeadMj] [2 DATE] [2 PLAC] [2 CAUS Killed|Murdered|Executed|Disappeared]
//     1 FACT DeathUnknown + 2 TYPE death
//     1 FACT place + 2 TYPE death place                  the death place of one not dead
//     1 OCCU occupation
//     1 TITL ident [2 DATE period] [2 PLAC place] [2 NOTE nth: n / title name: name | main title]
//     1 FAMC @F<index>@ ... 1 FAMS @F<index>@ ...
//     1 NOTE notes / 1 SOUR sources / 1 OBJE + 2 FILE photo + 3 FORM extension
//   0 @F<index>@ FAM        the family at that index of `families`
//     1 HUSB / 1 WIFE / 1 CHIL ... (stored order)
//     1 MARR [2 DATE] [2 PLAC] / 1 DIV [2 DATE] / 1 NOTE comment
//     1 EVEN origin file + 2 TYPE origin file
//   0 TRLR
//
// A private person is "1 RESN privacy / 1 NAME Private // / 2 GIVN Private",
// its sex and its links. Texts follow gedcom/lines.h, dates gedcom/dates.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gedcom/lines.h"
#include "gedcom/selection.h"
#include "records/datecode.h"
#include "storage/file_io.h"
#include "storage/tables.h"

namespace kvb::gedcom {

struct Header {
  std::string_view version;    // this program's
  std::string_view submitter;  // the submitter's name, ISO 8859-1
};

class RecordWriter {
 public:
  RecordWriter(io::OutputChannel& out, const BaseArrays& base, const Selection& selection)
      : lines_(out), base_(base), selection_(selection) {}

  void header(const Header& h);
  // The INDI record of a written person.
  void individual(PersonIndex i);
  // The FAM record of a written family.
  void family(FamilyIndex f);
  void trailer();

 private:
  void names(const PersonView& p);
  void name(std::string_view type, std::string_view first, std::string_view surname, bool given,
            bool sur);
  void fact(std::string_view value, std::string_view type);
  void birth(const PersonView& p);
  void death(const PersonView& p);
  void title(const Title& t);
  void photo(std::string_view path);
  void date(int level, const Date& d);
  std::string_view text(StringIndex s) const { return base_.strings.text(s); }

  LineWriter lines_;
  const BaseArrays& base_;
  const Selection& selection_;
  std::string scratch_;  // a value being put together
  std::vector<FamilyIndex> links_;
};

// The whole file: header, persons, families, trailer.
void write_gedcom(io::OutputChannel& out, const BaseArrays& base, const Selection& selection,
                  const Header& header);

}  // namespace kvb::gedcom
