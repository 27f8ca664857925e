// A GEDCOM file into the records of a base: the reading side of the mapping
// of docs/gedcom.md, the export's exact inverse, and what other programs'
// files hold besides.
//
// Records (ged_reader.h reads them; texts are ISO 8859-1 by then):
//
//   INDI   a person, in the order of the file. Its first NAME (without TYPE)
//          gives the first name (GIVN, else the text before the slashes) and
//          the surname (SPFX and SURN, else the text between the slashes),
//          "?" for each one missing; its NICK the first nickname. A further
//          NAME of TYPE public is the public name; of TYPE aka, a surname
//          alias (SURN, the person's first name), a first-name alias (GIVN,
//          the person's surname) or an alias (no slashes, or other names);
//          any other further NAME an alias, its TYPE kept as text. SEX M/F/U; BIRT (its DATE, PLAC,
//          TYPE MarkedBirthDate); DEAT (DATE, PLAC, CAUS Killed, Murdered,
//          Executed or Disappeared, TYPE DeadMj, AGE CHILD or INFANT without
//          a date for DeadMj, DEAT Y or no DATE for DeadNoDate); FACT of TYPE
//          occurrence (the occurrence number), nickname or Nickname (a further nickname),
//          death (DeathUnknown), death place (the death place of one not
//          dead); OCCU; TITL (ident; DATE, a period; PLAC; NOTE lines "nth: n",
//          "title name: NAME", "main title"); NOTE (the notes; several are
//          joined by line breaks); SOUR (the first one's text, or its
//          record's TITL, else TEXT, else value: the sources); OBJE (the
//          first one's FILE, or its record's: the photo); FAMC and FAMS (a
//          PEDI other than birth kept as text); SUBM, ANCI, DESI not kept.
//   FAM    a family, in the order of the file: HUSB, WIFE, CHIL in order;
//          MARR (DATE, PLAC); DIV (DATE; DIV N, no divorce, kept as text);
//          NOTE (the comment, on one line); EVEN of TYPE origin file (the
//          origin file); under CHIL, a PEDI, _FREL or _MREL other than birth
//          (Natural) kept as text; SUBM not kept.
//   NOTE, SOUR, OBJE   texts the records above point to, in any order. A
//          NOTE or SOUR record whose value is a pointer has the text of the
//          record of its kind it names (a chain followed, a loop no text).
//   HEAD, SUBM, SUBN, REPO and any other record: not kept (counted).
//
// Everything else a person or family holds that the base has no field for
// (baptisms, burials, residences, events of other types, attributes, further
// sources, a date that is not exact, a NAME's suffix …) is kept as readable
// text, "TAG value, DATE, PLAC, SUBTAG value…" (RESI 1850, Paris), pointers
// given as the name or text they point to: a line of the person's notes,
// after its NOTEs, or a part of the family's comment, after its NOTEs and
// "; " (a comment stays on one line). Record keeping (CHAN, RIN, UID, _UID)
// is left out, counted.
//
// Links. A person is the child of its first FAMC, else of the first family
// that lists it (CHIL); a family's children are its CHIL in order, then the
// persons whose FAMC names it alone. A further family of a child is kept in
// its notes. A person's unions are its FAMS in order, then its other
// families; a family without HUSB or WIFE gets an unknown person ("?" "?")
// for the one missing.
//
// Occurrence numbers are made so that first name, surname and number name
// one person only: the first person of a name keeps its number, a later one
// that repeats it gets the least number that name does not have. A name with
// an unknown part ("?") names no one in particular and is left as it is.
//
// A file of the export's own (HEAD SOUR kvbgedcom) is read as its exact
// inverse: texts are not trimmed, the names are GIVN and SURN alone (an
// empty name stays empty; nothing after a NAME's slashes is a suffix), every
// BET y1 AND y2 is an EitherYear.
//
// Errors (input errors "FILE:LINE: what is wrong"): those of the reader; a
// pointer to no record, or to a record of another kind than its field takes
// (NOTE a note, SOUR a source, OBJE a media object); a loop of families
// (a person among its own ancestors). A record defined twice keeps its first
// definition; the second is skipped, counted.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "gedcom/charset_in.h"
#include "gedcom/ged_reader.h"
#include "storage/tables.h"

namespace kvb::gedcom {

struct ImportSummary {
  HeaderInfo header;
  uint64_t persons = 0, families = 0, notes = 0;  // records read
  uint64_t unknown_parents = 0;                   // persons made for a missing HUSB or WIFE
  uint64_t occurrences_given = 0;                 // persons whose occurrence number was changed
  uint64_t dates_as_text = 0;                     // dates that are not exact, kept as text too
  uint64_t skipped_records = 0;                   // records defined twice
  uint64_t unused_notes = 0;                      // NOTE, SOUR and OBJE records no one points to
  uint64_t after_trailer = 0;                     // lines after 0 TRLR, not read
  std::map<std::string, uint64_t> kept_as_text;   // facts without a field, by tag
  std::map<std::string, uint64_t> not_kept;       // records and record keeping, by tag
  TextCounts text;
};

// Reads a whole GEDCOM file into a base's arrays, every invariant checked;
// `name` names the file in messages. `size_hint`, the file's size when it is
// known (0 otherwise), lets the tables be made large enough at once. With
// `threads` above 1 the file is read on a thread of its own while its
// records are taken in (gedcom/read_ahead.h); the base, the summary and any
// failure are the same.
BaseArrays import_gedcom(Input& input, const std::string& name, ImportSummary& summary,
                         uint64_t size_hint = 0, unsigned threads = 1);

// The summary as lines for standard error, each beginning "PROGRAM: ".
std::string summary_text(std::string_view program, const ImportSummary& s);

}  // namespace kvb::gedcom
