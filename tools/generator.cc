// The synthetic base generator.
//
// Generation runs in two passes so that no record is ever built as an object
// with lists of its own:
//
//  1. The skeleton: who is whose child and who married whom, in flat arrays
//     (one entry per person, one per family). Groups ("clans") are grown
//     breadth first from a founding couple: every family gets 0-6 children,
//     some children marry a spouse from outside (a new person, an unknown
//     person, or an already married person of an earlier family, which joins
//     two groups), some marry again, and a few start long chains of
//     remarriages whose spouses remarry too.
//  2. The records: children are gathered by counting sort from the skeleton,
//     and each person and family is handed to the base builder as a view over
//     those arrays and a few stack buffers, its details drawn from a stream of
//     its own; the builder links them (unions, parents).
#include "tools/generator.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "records/datecode.h"
#include "storage/base_builder.h"
#include "storage/error.h"
#include "tools/rng.h"

namespace kvb::gen {
namespace {

// Stream salts.
constexpr uint64_t kSaltPools = 1, kSaltSkeleton = 2, kSaltPerson = 3, kSaltFamily = 4;

// The skeleton also stops marrying people once a wedding year would pass it, so children, spouses
// and deaths all stay within the same limit.
constexpr int32_t kNow = 2020;  // nobody is born or dies after this year

// Sizes a pool from the person count, held between lo and hi so small bases still get variety and
// large ones stop growing. With 10,000 persons, a divisor of 25 and bounds 40 and 4000 it gives
// 400; with 500 persons the quotient 20 is raised to 40.
uint32_t scaled(int64_t n, int64_t divisor, uint32_t lo, uint32_t hi) {
  return static_cast<uint32_t>(std::clamp<int64_t>(n / divisor, lo, hi));
}

// ---- Texts ----
// Latin-1 bytes are written as \x escapes; a literal is split where a hex
// digit follows one.

constexpr std::array kSurnameStarts = {
    "Mar",    "Ber",  "Dur", "Lam", "Fon",   "Gar",   "Rou",   "Bel",    "Mor",     "Char",
    "Del",    "Mon",  "Ver", "Bou", "Per",   "Lec",   "Mich",  "Rob",    "Sim",     "Lau",
    "Gui",    "Hen",  "Jou", "Pel", "Ros",   "Tes",   "Val",   "Cor",    "Bra",     "Fau",
    "Gau",    "Lef",  "Ren", "Thi", "Bar",   "Cas",   "Dan",   "Ger",    "Mat",     "Nau",
    "Pic",    "Sau",  "Tal", "Vil", "Bon",   "Cha",   "Dub",   "Fal",    "Lan",     "Pou",
    "Roch",   "Bau",  "Cot", "Hu",  "Jac",   "Leg",   "Maz",   "Oli",    "Quen",    "Riv",
    "Wat",    "Kerm", "Ost", "Ul",  "\xC9v", "\xC9t", "\xC9m", "L\xE9v", "Ch\xE2t", "Br\xE9",
    "Th\xE9", "Gr",   "Tr",  "Pr"};
constexpr std::array kSurnameMiddles = {"",     "",   "",   "a",  "e",  "i",  "o",  "ou", "\xE9",
                                        "\xE8", "an", "in", "on", "el", "er", "ar", "il", "au"};
constexpr std::array kSurnameEnds = {"tin",
                                     "nard",
                                     "ier",
                                     "ault",
                                     "et",
                                     "ot",
                                     "and",
                                     "eau",
                                     "elle",
                                     "in",
                                     "ard",
                                     "oux",
                                     "\xE8s",
                                     "\xE7on",
                                     "ez",
                                     "enne",
                                     "ville",
                                     "mont",
                                     "court",
                                     "bert",
                                     "ry",
                                     "quet",
                                     "lin",
                                     "gny",
                                     "ac",
                                     "at",
                                     "berg",
                                     "mann",
                                     "hoven",
                                     "dijk",
                                     "stein",
                                     "ey",
                                     "ois",
                                     "aud",
                                     "ais",
                                     "ert",
                                     "ieu",
                                     "r\xE9",
                                     "uc",
                                     "ic",
                                     "\xEB"
                                     "l",
                                     "oy",
                                     "aux",
                                     "ange",
                                     "esse",
                                     "oul",
                                     "ron",
                                     "ssac"};
// Entries are joined straight to the surname, so each carries its own trailing space or hyphen. A
// repeated entry takes several slots of the draw: "de " has three of the eleven.
constexpr std::array kParticles = {"de ",      "de ",  "de ",    "de la ", "du ", "van ",
                                   "van der ", "von ", "Saint-", "Saint-", "Le "};

constexpr std::array kFirstStarts = {"Jean",
                                     "Pier",
                                     "Lou",
                                     "Fran",
                                     "Mich",
                                     "Jac",
                                     "Hen",
                                     "Char",
                                     "Ant",
                                     "Guil",
                                     "Nic",
                                     "Ber",
                                     "Rob",
                                     "Mat",
                                     "Jul",
                                     "Gas",
                                     "Aug",
                                     "Th\xE9od",
                                     "Ad",
                                     "Al",
                                     "Ar",
                                     "Bap",
                                     "Cl",
                                     "Den",
                                     "Dom",
                                     "Ed",
                                     "Em",
                                     "Fer",
                                     "Fl",
                                     "Ger",
                                     "Gil",
                                     "Hil",
                                     "Hon",
                                     "Ig",
                                     "Jos",
                                     "Laur",
                                     "L\xE9on",
                                     "Luc",
                                     "Mar",
                                     "Max",
                                     "Ol",
                                     "Pasc",
                                     "Phil",
                                     "Ra",
                                     "Ren",
                                     "S\xE9"
                                     "b",
                                     "Sim",
                                     "Th",
                                     "Val",
                                     "Vict",
                                     "Vin",
                                     "Xav",
                                     "Yv",
                                     "Zach",
                                     "\xC9t",
                                     "\xC9m",
                                     "\xC9l",
                                     "Am",
                                     "Bl",
                                     "Cyr",
                                     "Eug",
                                     "Fab",
                                     "Gr",
                                     "J\xE9r",
                                     "Lamb",
                                     "Mart",
                                     "Od",
                                     "Pr",
                                     "Quent",
                                     "Rom",
                                     "Seb",
                                     "Tim",
                                     "Ul",
                                     "Wil",
                                     "Aur",
                                     "C\xE9l",
                                     "Bald"};
constexpr std::array kFirstMiddles = {"", "", "", "", "i", "a", "er", "el"};
constexpr std::array kMaleEnds = {"",    "o",   "in",   "ard", "ert", "ien",  "el",  "as",    "is",
                                  "us",  "ain", "\xE9", "y",   "ier", "ant",  "ent", "ond",   "ric",
                                  "ule", "ste", "phe",  "ice", "on",  "olas", "ix",  "\xE9on"};
constexpr std::array kFemaleEnds = {"ette",
                                    "ine",
                                    "elle",
                                    "ie",
                                    "a",
                                    "ise",
                                    "anne",
                                    "\xE9"
                                    "e",
                                    "iane",
                                    "ia",
                                    "\xE8ne",
                                    "ence",
                                    "ude",
                                    "ice",
                                    "onne",
                                    "ille",
                                    "ina",
                                    "e",
                                    "ace",
                                    "ith",
                                    "\xE8re",
                                    "\xEF"
                                    "s",
                                    "ola",
                                    "ina",
                                    "iette",
                                    "\xE9lie"};

constexpr std::array kPlaceEnds = {"ville", "court",   "mont",     "ac",         "y",
                                   "an",    "ieu",     "bourg",    "heim",       "dorf",
                                   "eux",   "\xE8res", "-sur-Mer", "-les-Bains", "oux"};
constexpr std::array kRivers = {"Loire", "Seine", "Marne", "Sa\xF4ne", "Rh\xF4ne",
                                "Meuse", "Oise",  "Ain",   "Lot",      "Garonne"};
constexpr std::array kRegions = {
    "Bourgogne", "Normandie", "Bretagne", "Flandre", "Artois",          "Anjou", "Poitou",
    "Provence",  "Champagne", "Lorraine", "Alsace",  "Savoie",          "Berry", "Limousin",
    "Auvergne",  "Gascogne",  "Hainaut",  "Brabant", "Franche-Comt\xE9"};
constexpr std::array kOccupations = {"laboureur",
                                     "tisserand",
                                     "meunier",
                                     "notaire",
                                     "forgeron",
                                     "instituteur",
                                     "cultivateur",
                                     "marchand",
                                     "boulanger",
                                     "charpentier",
                                     "cordonnier",
                                     "menuisier",
                                     "journalier",
                                     "domestique",
                                     "couturi\xE8re",
                                     "m\xE9nag\xE8re",
                                     "\xE9picier",
                                     "vigneron",
                                     "mar\xE9"
                                     "chal-ferrant",
                                     "pr\xEAtre",
                                     "tailleur",
                                     "ma\xE7on",
                                     "tonnelier",
                                     "berger",
                                     "charron",
                                     "aubergiste",
                                     "boucher",
                                     "chirurgien",
                                     "avocat",
                                     "cur\xE9",
                                     "fermier",
                                     "sabotier",
                                     "tanneur",
                                     "meunier-farinier",
                                     "garde-champ\xEAtre",
                                     "soldat",
                                     "marin",
                                     "p\xEA"
                                     "cheur",
                                     "m\xE9"
                                     "decin",
                                     "huissier",
                                     "greffier",
                                     "orf\xE8vre",
                                     "drapier",
                                     "ling\xE8re",
                                     "blanchisseuse",
                                     "fileuse",
                                     "brodeuse",
                                     "cocher",
                                     "jardinier",
                                     "bourrelier",
                                     "serrurier",
                                     "horloger",
                                     "chapelier"};
constexpr std::array kOccupationPrefixes = {"ma\xEEtre ", "ancien ", "compagnon ", "marchand "};
constexpr std::array kNicknameWords = {"Grand",
                                       "Petit",
                                       "Jeune",
                                       "Vieux",
                                       "Roux",
                                       "Blond",
                                       "Brun",
                                       "Sage",
                                       "Bon",
                                       "Hardi",
                                       "Boiteux",
                                       "Bossu",
                                       "Fort",
                                       "Cadet",
                                       "A\xEE"
                                       "n\xE9",
                                       "Gros",
                                       "Noir",
                                       "Blanc"};
constexpr std::array kDiminutives = {"ou", "ette", "ot", "on", "ic", "is", "o"};
constexpr std::array kTitleWords = {"comte",
                                    "duc",
                                    "baron",
                                    "marquis",
                                    "vicomte",
                                    "seigneur",
                                    "chevalier",
                                    "prince",
                                    "roi",
                                    "\xE9v\xEAque",
                                    "abb\xE9",
                                    "pair de France",
                                    "s\xE9n\xE9"
                                    "chal",
                                    "bailli",
                                    "consul",
                                    "ch\xE2telain"};

// A list of distinct texts, each entered in the string table at its first use.
struct Pool {
  // The two vectors run in parallel: a text and its string table index share one position, and
  // that position is the pool id the rest of the generator passes around.
  std::vector<std::string> texts;
  std::vector<StringIndex> ids;  // -1 until used
  uint32_t size() const { return static_cast<uint32_t>(texts.size()); }
};

// Every pool text is distinct from every other and from "" and "?"; notes are
// unique by construction (they carry their person's index after a degree
// sign, which no pool text contains).
class Texts {
 public:
  // "?" has to be interned before any pool text, because kUnknown below is a fixed index that
  // stands for it.
  explicit Texts(BaseBuilder& builder) : builder_(builder) {
    builder_.intern("?");
    taken_.insert("");
    taken_.insert("?");
  }
  // One set of taken texts serves all pools, so a place that equals a surname is refused just like
  // a repeated surname. That matters because use() remembers ids per pool, and a text held by two
  // pools would be handed to add_string() twice. On a refusal the pool is left as it was. The
  // insert copies the text, so the move after it is sound.
  bool add(Pool& pool, std::string text) {
    if (!taken_.insert(text).second) return false;
    pool.texts.push_back(std::move(text));
    pool.ids.push_back(-1);
    return true;
  }
  // Fills `pool` up to `target` texts from `make`, giving up after a while if
  // `make` keeps repeating itself; a pool is never left empty.
  template <class Make>
  void fill(Pool& pool, uint32_t target, Make&& make) {
    // A target of 400 allows 16,100 tries. The pool may therefore end smaller than asked, which is
    // why later code draws with pool.size() and not with the target.
    for (uint64_t tries = 0; pool.size() < target && tries < 40ull * target + 100; ++tries) {
      add(pool, make());
    }
    // Reached with an empty pool when every try was refused or the target was 0. The growing
    // number makes each candidate new until one is accepted, so that later draws have at least one
    // text to choose from.
    for (uint32_t n = 2; pool.size() == 0; ++n) add(pool, make() + " " + std::to_string(n));
  }
  // The index is fixed at the first call and reused afterwards, so the order of the string table
  // follows the order of first use, and texts that are never drawn do not enter it.
  StringIndex use(Pool& pool, uint32_t i) {
    StringIndex& id = pool.ids[i];
    if (id < 0) {
      id = builder_.add_string(pool.texts[i]);
    }
    return id;
  }
  // Skips the set of taken texts, so uniqueness rests wholly on the caller. note_for() meets this
  // by writing the person's index into each note.
  StringIndex add_unique(std::string_view text) { return builder_.add_string(text); }

 private:
  BaseBuilder& builder_;
  std::unordered_set<std::string> taken_;
};

// Fixed string table indexes. remember_married() and emit_person() recognize an entirely unknown
// person by comparing both names with kUnknown.
constexpr StringIndex kEmpty = 0, kUnknown = 1;

// ---- The skeleton ----

struct Skeleton {
  // One entry per person.
  std::vector<FamilyIndex> parents;  // -1: none
  // String table indexes, not pool ids; the surname's pool id is kept apart in surname_id_.
  std::vector<StringIndex> first, surname;
  // Tells persons of the same first name and surname apart, counting from 0; persons unknown by
  // both names all have 0.
  std::vector<int32_t> occurrence;
  // Every date of a person is later drawn relative to this year. Sixteen bits are enough, since
  // eras start no earlier than 1450 and births end by kNow.
  std::vector<int16_t> birth_year;
  std::vector<Sex> sex;
  // One entry per family.
  std::vector<PersonIndex> father, mother;
  // Also the starting point for the births of the family's children and for its divorce date.
  std::vector<int16_t> marriage_year;
  std::vector<uint8_t> origin;  // 0: empty origin, k: kOriginFiles[k - 1]
  // 1 for a family marked deleted. Such a family is not queued, so no person has it as parents,
  // but it keeps its index among the families.
  std::vector<uint8_t> deleted;
};

// Holds the state both passes share. Three kinds of random stream are kept apart: one for the
// pools, one for the skeleton, and one per person or family for its details. An extra draw in one
// person's details therefore leaves the draws of the others unchanged, while an extra draw in the
// skeleton changes everything grown after it.
class Generator {
 public:
  explicit Generator(const GeneratorOptions& o)
      : seed_(o.seed),
        target_(o.persons),
        texts_(out_),
        rng_(Rng::stream(o.seed, kSaltSkeleton, 0)) {}

  // The order is fixed: the skeleton draws names by pool size and counts them in a table sized
  // from the pools, and the records are read off the finished skeleton. Nothing is reset, so one
  // Generator serves one run.
  BaseArrays run() {
    make_pools();
    grow_skeleton();
    emit();
    return out_.finish();
  }

 private:
  // ---- Pools ----

  void make_pools() {
    // The pools are filled in order of need: aliases read first names and surnames, occupations
    // and sources read places, and comments read aliases. Moving a fill ahead of one it reads from
    // would make it draw from an empty pool, and any reordering changes the texts a seed gives.
    Rng r = Rng::stream(seed_, kSaltPools, 0);
    const int64_t n = target_;
    // For 10,000 persons this asks for 400 surnames and, on the next line, 166 first names for
    // each sex.
    const uint32_t surnames = scaled(n, 25, 40, 4000);
    const uint32_t firsts = scaled(n, 60, 30, 1500);

    texts_.fill(surnames_, surnames, [&] {
      std::string s;
      if (r.per_mille(110)) s = r.pick(kParticles);
      s += r.pick(kSurnameStarts);
      s += r.pick(kSurnameMiddles);
      s += r.pick(kSurnameEnds);
      return s;
    });
    // The list of endings decides the sex of the name; it is a generic parameter because the male
    // and female arrays differ in length and so in type.
    auto first_name = [&](const auto& ends) {
      std::string s = r.pick(kFirstStarts);
      s += r.pick(kFirstMiddles);
      s += r.pick(ends);
      return s;
    };
    // Compound names ("Jean-Louis") take two names already made.
    auto fill_first = [&](Pool& pool, const auto& ends) {
      texts_.fill(pool, firsts, [&] {
        // The size test keeps skewed(20) within the names already made. The first half comes from
        // the twenty earliest names, the second from the whole pool, so the second may itself be a
        // compound.
        if (pool.size() > 20 && r.per_mille(70)) {
          // The first half is drawn in a statement of its own, because C++ does not fix the order
          // in which the two operands of + are evaluated, and two draws in one expression could
          // give different names from one compiler to another.
          std::string s = pool.texts[r.skewed(20)];
          return s + "-" + pool.texts[r.below(pool.size())];
        }
        return first_name(ends);
      });
    };
    fill_first(male_firsts_, kMaleEnds);
    // Filled after the male pool, so a name already taken there is refused here and no first name
    // belongs to both pools.
    fill_first(female_firsts_, kFemaleEnds);

    texts_.fill(places_, scaled(n, 40, 30, 3000), [&] {
      std::string s;
      // Of ten forms, 0 to 2 put a word in front, 3 adds a river at the end, and 4 to 9 leave the
      // name plain.
      const uint32_t form = r.below(10);
      if (form == 0) s = "Saint-";
      if (form == 1) s = "Le ";
      if (form == 2) s = "La ";
      s += r.pick(kSurnameStarts);
      s += r.pick(kSurnameMiddles);
      s += r.pick(kPlaceEnds);
      if (form == 3) s += std::string("-sur-") + r.pick(kRivers);
      return s;
    });
    texts_.fill(occupations_, scaled(n, 150, 20, 300), [&] {
      std::string s = r.pick(kOccupations);
      const uint32_t form = r.below(6);
      if (form == 0) s = r.pick(kOccupationPrefixes) + s;
      // Reads the place's text directly and not through use(), so naming a place inside another
      // text does not enter that place in the string table.
      if (form == 1) s += " \xE0 " + places_.texts[r.below(places_.size())];
      return s;
    });
    texts_.fill(nicknames_, scaled(n, 300, 10, 300), [&] {
      if (r.per_mille(400)) return std::string("le ") + r.pick(kNicknameWords);
      std::string s = r.pick(kFirstStarts);
      return s + r.pick(kDiminutives);
    });
    texts_.fill(aliases_, scaled(n, 300, 10, 400), [&] {
      const Pool& fp = r.per_mille(500) ? male_firsts_ : female_firsts_;
      std::string s = fp.texts[r.below(fp.size())];
      return s + " " + surnames_.texts[r.below(surnames_.size())];
    });
    // Drawing at random until all sixteen words are in may take many repeats; the limit in fill()
    // is 740 tries here.
    texts_.fill(title_names_, static_cast<uint32_t>(kTitleWords.size()),
                [&] { return std::string(r.pick(kTitleWords)); });
    texts_.fill(regions_, static_cast<uint32_t>(kRegions.size()),
                [&] { return std::string(r.pick(kRegions)); });
    texts_.fill(sources_, scaled(n, 300, 8, 500), [&] {
      // The place is drawn before the switch and so uses up a number even in the default case,
      // which names a family instead.
      const std::string& place = places_.texts[r.below(places_.size())];
      switch (r.below(5)) {
        case 0:
          return "registre paroissial de " + place;
        case 1:
          return "\xE9tat civil de " + place;
        case 2:
          return "acte notari\xE9, " + place;
        case 3:
          return "recensement de " + std::to_string(r.between(1790, 1936)) + ", " + place;
        default:
          return std::string("papiers de famille ") + surnames_.texts[r.below(surnames_.size())];
      }
    });
    texts_.fill(comments_, scaled(n, 400, 8, 400), [&] {
      const std::string& place = places_.texts[r.below(places_.size())];
      switch (r.below(5)) {
        case 0:
          return "contrat de mariage chez ma\xEEtre " + surnames_.texts[r.below(surnames_.size())];
        case 1:
          return "dispense de consanguinit\xE9 au " + std::to_string(r.between(2, 4)) +
                 "e degr\xE9";
        case 2:
          return "mariage c\xE9l\xE9"
                 "br\xE9 \xE0 " +
                 place;
        // The two witnesses are drawn in separate statements to keep the order of the draws fixed.
        case 3: {
          std::string s = "t\xE9moins : " + aliases_.texts[r.below(aliases_.size())];
          return s + " et " + aliases_.texts[r.below(aliases_.size())];
        }
        default:
          return "publication des bans \xE0 " + place;
      }
    });
    texts_.fill(photos_, scaled(n, 1000, 5, 200),
                [&] { return "photos/" + std::to_string(r.between(1, 99999)) + ".jpg"; });
    // Added one by one and in order, not through fill(), because the skeleton refers to an origin
    // by its position: value k means pool entry k - 1. A refused duplicate would shift the entries
    // after it.
    for (const char* o : kOriginFiles) texts_.add(origins_, o);

    // Taken from the size the pool reached, not the one asked for, since it marks where female ids
    // begin.
    male_count_ = male_firsts_.size();
    // One counter for each pair of first name and surname, with an extra row and an extra column
    // for the unknown ones. With 30 male names, 30 female names and 40 surnames that is 61 * 41 =
    // 2501 counters. At the upper bounds of the pools it is 3001 * 4001, about 12 million, hence
    // the widening before the product.
    occurrence_counts_.assign(
        static_cast<size_t>(male_count_ + female_firsts_.size() + 1) * (surnames_.size() + 1), 0);
  }

  // ---- Skeleton ----

  // First names are numbered across the two pools, male first; `unknown_first`
  // stands for "?". Surnames likewise with `unknown_surname`.
  uint32_t unknown_first() const { return male_count_ + female_firsts_.size(); }
  uint32_t unknown_surname() const { return surnames_.size(); }
  uint32_t pick_first(Sex sex) {
    // Changes the local copy only: a person of unknown sex gets a name from either pool but is
    // still recorded as of unknown sex.
    if (sex == Sex::UnknownSex) sex = rng_.per_mille(500) ? Sex::Male : Sex::Female;
    return sex == Sex::Male ? rng_.skewed(male_count_)
                            : male_count_ + rng_.skewed(female_firsts_.size());
  }
  uint32_t pick_surname() { return rng_.skewed(surnames_.size()); }
  // Turns a first name id into a string table index, entering the text on its first use. Female
  // ids are shifted back by male_count_ to give the position in their own pool.
  StringIndex first_text(uint32_t id) {
    if (id == unknown_first()) return kUnknown;
    return id < male_count_ ? texts_.use(male_firsts_, id)
                            : texts_.use(female_firsts_, id - male_count_);
  }
  StringIndex surname_text(uint32_t id) {
    return id == unknown_surname() ? kUnknown : texts_.use(surnames_, id);
  }

  // Persons are what the target counts; families are not limited. It holds from the start for a
  // target of 0, so nothing is grown then.
  bool full() const { return static_cast<int64_t>(sk_.parents.size()) >= target_; }

  // The one place where persons are added: each per-person array gets exactly one entry, which
  // keeps their lengths equal and makes the returned index valid in all of them. It does not test
  // full(), so callers must make sure there is room.
  PersonIndex new_person(FamilyIndex parents, Sex sex, uint32_t first_id, uint32_t surname_id,
                         int32_t birth) {
    const auto p = static_cast<PersonIndex>(sk_.parents.size());
    sk_.parents.push_back(parents);
    sk_.first.push_back(first_text(first_id));
    sk_.surname.push_back(surname_text(surname_id));
    int32_t occurrence = 0;
    // A person with one known name is still numbered, so "? Martin" and a second "? Martin" get 0
    // and 1. Only those unknown by both names share number 0.
    if (first_id != unknown_first() || surname_id != unknown_surname()) {
      // Rows are first names and columns surnames. With 40 surnames, first name 2 and surname 5
      // use counter 2 * 41 + 5 = 87.
      uint32_t& c =
          occurrence_counts_[static_cast<size_t>(first_id) * (surnames_.size() + 1) + surname_id];
      // Post-increment, so the first bearer of a pair of names gets 0, the second 1.
      occurrence = static_cast<int32_t>(c++);
    }
    sk_.occurrence.push_back(occurrence);
    sk_.birth_year.push_back(static_cast<int16_t>(birth));
    sk_.sex.push_back(sex);
    surname_id_.push_back(surname_id);
    return p;
  }

  // Adds one entry to each per-family array and, for a live family, queues it so that grow_clan()
  // gives it children later. The two persons may come in either order but must already be in the
  // skeleton.
  FamilyIndex new_family(PersonIndex a, PersonIndex b, int32_t year, bool deleted = false) {
    const auto f = static_cast<FamilyIndex>(sk_.father.size());
    // Puts the man first. Callers pair persons of opposite sex, so testing one of them is enough.
    if (sk_.sex[a] != Sex::Male) std::swap(a, b);
    sk_.father.push_back(a);
    sk_.mother.push_back(b);
    sk_.marriage_year.push_back(static_cast<int16_t>(year));
    sk_.origin.push_back(rng_.per_mille(5) ? 0 : clan_origin_);
    sk_.deleted.push_back(deleted ? 1 : 0);
    if (!deleted) {
      // Children take the father's surname, or the mother's when he is unknown.
      uint32_t surname = surname_id_[a];
      if (surname == unknown_surname()) surname = surname_id_[b];
      // Both parents unknown by surname, as in a founding couple of two unknown persons: a surname
      // is drawn once here and kept with the queued family, so that all its children share it.
      if (surname == unknown_surname()) surname = pick_surname();
      // depth_ is the generation of the persons being made at this moment: 0 for a founding
      // couple, 1 while their children marry, and so on.
      queue_.push_back({f, depth_, surname});
      // Now and then a family recorded by mistake and deleted since.
      if (rng_.per_mille(10)) new_family(a, b, year, true);
    }
    return f;
  }

  void grow_skeleton() {
    const auto n = static_cast<size_t>(target_);
    sk_.parents.reserve(n);
    sk_.first.reserve(n);
    sk_.surname.reserve(n);
    sk_.occurrence.reserve(n);
    sk_.birth_year.reserve(n);
    sk_.sex.reserve(n);
    surname_id_.reserve(n);
    // An estimate to avoid regrowing the arrays; they still grow if there are more families.
    const size_t families = n / 2 + 16;
    sk_.father.reserve(families);
    sk_.mother.reserve(families);
    sk_.marriage_year.reserve(families);
    sk_.origin.reserve(families);
    sk_.deleted.reserve(families);

    // The era drifts from clan to clan by at most 25 years, so clans made one after the other live
    // at about the same time and their members can marry each other.
    int32_t era = 1650;
    while (!full()) {
      // A founding couple needs two places. When one is left, a single man without family fills
      // it, so the base ends with exactly the number of persons asked for; a target of 1 goes
      // straight here.
      if (target_ - static_cast<int64_t>(sk_.parents.size()) < 2) {
        const uint32_t first = pick_first(Sex::Male);
        new_person(-1, Sex::Male, first, pick_surname(), era);
        break;
      }
      era = std::clamp(era + rng_.between(-25, 25), 1450, 1850);
      grow_clan(era);
    }
  }

  // A founding couple and its descendants, breadth first, over a few generations.
  void grow_clan(int32_t era) {
    // Half of the clans take the first origin file, three in ten the second and two in ten the
    // third, so kOriginFiles needs at least three entries.
    const uint32_t o = rng_.below(10);
    clan_origin_ = o < 5 ? 1 : o < 8 ? 2 : 3;
    const int32_t generations = rng_.between(3, 8);
    PersonIndex h, w;
    if (rng_.per_mille(20)) {
      h = new_person(-1, Sex::Male, unknown_first(), unknown_surname(), era);
      w = new_person(-1, Sex::Female, unknown_first(), unknown_surname(), era);
    } else {
      // The first name is drawn in an initializer of its own before the surname; as arguments of
      // one call their order would be left to the compiler.
      const uint32_t first_h = pick_first(Sex::Male), surname_h = pick_surname();
      const uint32_t first_w = pick_first(Sex::Female), surname_w = pick_surname();
      h = new_person(-1, Sex::Male, first_h, surname_h, era);
      w = new_person(-1, Sex::Female, first_w, surname_w, era + rng_.between(-3, 8));
      // Founders become candidates for later marriages, which is one way a later clan gets joined
      // to this one.
      remember_married(h, era + 25);
      remember_married(w, era + 25);
    }
    // Only the queue starts afresh. married_ is kept from clan to clan, which is what lets
    // spouse_for() join separate groups.
    queue_.clear();
    depth_ = 0;
    new_family(h, w, era + rng_.between(20, 30));
    // The queue grows while it is walked, because marry() appends the families of the children;
    // going through it in order gives the breadth-first growth. Once the base is full, the
    // families still waiting stay without children.
    for (size_t q = 0; q < queue_.size() && !full(); ++q) {
      // Copied, not referenced: marry() pushes to queue_ through new_family(), and a reallocation
      // would leave a reference dangling.
      const Pending fam = queue_[q];
      depth_ = fam.depth + 1;
      const int32_t k = children_count();
      // Starts at the wedding and advances one to three years per child, so children are born in
      // index order and the first at least a year after the wedding.
      int32_t year = sk_.marriage_year[fam.family];
      for (int32_t c = 0; c < k && !full(); ++c) {
        year += rng_.between(1, 3);
        if (year > kNow) break;
        const uint32_t s = rng_.below(100);
        // 49 in 100 are male, 49 female and 2 of unknown sex; the last are not married off from
        // here.
        const Sex sex = s < 49 ? Sex::Male : s < 98 ? Sex::Female : Sex::UnknownSex;
        const PersonIndex child = new_person(fam.family, sex, pick_first(sex), fam.surname, year);
        // The generation test is what ends a clan: children at depth `generations` stay unmarried
        // and add no family to the queue.
        if (depth_ < generations && sex != Sex::UnknownSex && rng_.per_mille(550)) marry(child);
      }
    }
  }

  int32_t children_count() {
    // Upper bounds for each number of children. A draw of 45 passes 14 and 30 and stops below 50,
    // giving two children. The last bound must stay 100, since draws go up to 99 and the loop has
    // no other stop.
    static constexpr uint32_t kCumulative[7] = {14, 30, 50, 68, 82, 92, 100};  // 0..6 children, %
    const uint32_t x = rng_.below(100);
    int32_t k = 0;
    while (x >= kCumulative[k]) ++k;
    return k;
  }

  // The marriages of a person: usually one, about one in ten marries again,
  // and a few start a long chain of remarriages.
  void marry(PersonIndex p) {
    // Three in a thousand start a chain of 3 to 6 marriages. Of the others one in ten marries
    // again, and 15 in 100 of those three times.
    const bool chain = rng_.per_mille(3);
    int32_t marriages = 1;
    if (chain) {
      marriages = rng_.between(3, 6);
    } else if (rng_.per_mille(100)) {
      marriages = rng_.per_mille(150) ? 3 : 2;
    }
    // The first wedding falls at age 18 to 32. Someone born in 2005 would marry in 2023 at the
    // earliest, so the loop below is not entered.
    int32_t year = sk_.birth_year[p] + rng_.between(18, 32);
    PersonIndex previous = -1;
    for (int32_t j = 0; j < marriages && year <= kNow; ++j) {
      // The first marriage outside a chain brings in a new person; joining an existing one is
      // tried from the second marriage on, or at once in a chain.
      const bool join = (j > 0 || chain) && rng_.per_mille(250);
      const PersonIndex s = spouse_for(p, join, previous, year);
      // No spouse could be had because the base is full; the remaining marriages are dropped.
      if (s < 0) break;
      new_family(p, s, year);
      remember_married(s, year);
      previous = s;
      // Limited to spouses without recorded parents, which are those from outside and the
      // founders. The 3 bounds the recursion of remarry().
      if (chain && sk_.parents[s] < 0 && rng_.per_mille(500)) remarry(s, year, 3);
      year += rng_.between(3, 14);
    }
    // Entered after the person's own marriages, so that nobody is matched with them in the middle
    // of the loop. By then `year` has moved past the last wedding, and a match must be later
    // still.
    remember_married(p, year);
  }

  // A spouse of a chain marries again, and that spouse's next spouse may too.
  void remarry(PersonIndex p, int32_t after, int32_t levels) {
    // Each call is later than the marriage before it and has one level fewer, so both kNow and
    // `levels` end the recursion; starting from 3 it goes at most three marriages deep.
    const int32_t year = after + rng_.between(2, 10);
    if (year > kNow) return;
    const PersonIndex s = spouse_for(p, rng_.per_mille(200), -1, year);
    if (s < 0) return;
    new_family(p, s, year);
    remember_married(s, year);
    if (levels > 1 && rng_.per_mille(500)) remarry(s, year, levels - 1);
  }

  // A new person of the other sex (now and then an unknown one, or one whose
  // first name is unknown), or, when `join`, an already married person of
  // about the same age, which joins their groups.
  PersonIndex spouse_for(PersonIndex p, bool join, PersonIndex not_this, int32_t year) {
    // Returns -1 when the base is full and no married person fits. The sex chosen is the opposite
    // of p's, which new_family() relies on to tell father from mother.
    const Sex sex = sk_.sex[p] == Sex::Male ? Sex::Female : Sex::Male;
    if (join) {
      // Tried before the full() test because it adds nobody: an existing person can still be
      // married when there is no room for a new one. If no match is found, a new person is made as
      // for an ordinary marriage.
      const PersonIndex s = married_match(p, sex, not_this, year);
      if (s >= 0) return s;
    }
    if (full()) return -1;
    // Keeps the spouse at least 16 in the wedding year. For a person born in 1700 who marries in
    // 1718, an offset of 8 would give 1708, so 1702 is taken instead.
    const int32_t birth = std::min(year - 16, sk_.birth_year[p] + rng_.between(-6, 8));
    if (rng_.per_mille(30)) return new_person(-1, sex, unknown_first(), unknown_surname(), birth);
    // Drawn ahead of the call so that the first name comes before the surname in the stream. Five
    // in a thousand have a surname but no known first name.
    const uint32_t first = rng_.per_mille(5) ? unknown_first() : pick_first(sex);
    return new_person(-1, sex, first, pick_surname(), birth);
  }

  // Married persons who may marry again, most recent first out.
  struct Married {
    // Entries live in a ring of kMarriedKept: once it is full, the oldest one is overwritten.
    // married_match() takes them at random places, not in order of age.
    PersonIndex person;
    // A new match must fall in a later year than this one, which keeps a person's marriages from
    // overlapping an earlier date.
    int32_t last_year;
  };
  void remember_married(PersonIndex p, int32_t last_year) {
    // Persons unknown by both names are left out, so such a spouse is not drawn into a second
    // group.
    if (sk_.first[p] == kUnknown && sk_.surname[p] == kUnknown) return;
    if (married_.size() < kMarriedKept) {
      married_.push_back({p, last_year});
    } else {
      // Before the ring is full, entries are appended and married_next_ stays 0, so the first one
      // replaced is indeed the oldest.
      married_[married_next_] = {p, last_year};
      married_next_ = (married_next_ + 1) % kMarriedKept;
    }
  }
  PersonIndex married_match(PersonIndex p, Sex sex, PersonIndex not_this, int32_t year) {
    if (married_.empty()) return -1;
    // Eight random tries bound the cost whatever the ring holds; failing them all gives -1, and
    // spouse_for() then turns to a new person.
    for (int tries = 0; tries < 8; ++tries) {
      Married& m = married_[rng_.below(static_cast<uint32_t>(married_.size()))];
      const PersonIndex s = m.person;
      if (s == p || s == not_this || sk_.sex[s] != sex) continue;
      // At most 12 years between the two births, and the candidate's last recorded marriage must
      // be earlier than this one.
      if (std::abs(sk_.birth_year[s] - sk_.birth_year[p]) > 12 || m.last_year >= year) continue;
      // Two persons are siblings when they have the same family as parents. The test for a
      // recorded family is needed because everybody from outside has -1, and two of them would
      // otherwise pass for siblings.
      if (sk_.parents[s] >= 0 && sk_.parents[s] == sk_.parents[p]) continue;  // no siblings
      // Changed in place, so this entry is not matched again for the same year or an earlier one.
      m.last_year = year;
      return s;
    }
    return -1;
  }

  // ---- Records ----

  void emit() {
    // Turns the finished skeleton into records. A counting sort lays the children of all families
    // end to end in one array, so each family's children are a slice of it and no list is built
    // per family.
    const size_t np = sk_.parents.size(), nf = sk_.father.size();

    // Children: the persons whose parents are each family, in person order.
    std::vector<uint32_t> child_at(nf + 1, 0);
    for (size_t i = 0; i < np; ++i) {
      // Counted one place further on, so that the running sum turns counts into starts. Families
      // with 2, 0 and 1 children give 0, 2, 0, 1 and then 0, 2, 2, 3: the second has the empty
      // range from 2 to 2, the third the slot 2.
      if (sk_.parents[i] >= 0) ++child_at[sk_.parents[i] + 1];
    }
    for (size_t f = 0; f < nf; ++f) child_at[f + 1] += child_at[f];
    std::vector<PersonIndex> children(child_at[nf]);
    {
      // A copy of the starts that moves forward as slots are filled; child_at itself must stay
      // intact for cutting the slices below.
      std::vector<uint32_t> fill(child_at.begin(), child_at.end() - 1);
      for (size_t i = 0; i < np; ++i) {
        if (sk_.parents[i] >= 0) children[fill[sk_.parents[i]]++] = static_cast<PersonIndex>(i);
      }
    }

    // The builder gives each person its unions (its families in family
    // order) and each child its parents.
    out_.reserve(np, nf, children.size() + np / 8);
    // Persons go in by index, none left out, because the families name their parents and children
    // by these indexes. The families follow in index order for the same reason, the deleted ones
    // included.
    for (size_t i = 0; i < np; ++i) emit_person(static_cast<PersonIndex>(i));
    for (size_t f = 0; f < nf; ++f) {
      emit_family(static_cast<FamilyIndex>(f),
                  std::span<const PersonIndex>(children.data() + child_at[f],
                                               child_at[f + 1] - child_at[f]));
    }
  }

  // A date around `year`, in any of the forms of the date codec.
  static DateCode date_near(Rng& r, int32_t year) {
    // The ranges are: below 55 a full date, to 69 month and year, to 83 the year alone, to 89
    // circa, to 93 uncertain, to 95 before, to 97 after, and 98 or 99 one of two years.
    const uint32_t k = r.below(100);
    if (k < 55) {
      // Stopping at 28 makes the day valid in every month. It is drawn in its own statement so
      // that it comes before the month whatever order the compiler evaluates arguments in.
      const int32_t day = r.between(1, 28);
      return datecode::encode(Date::day_month_year(day, r.between(1, 12), year));
    }
    if (k < 70) return datecode::encode(Date::month_year(r.between(1, 12), year));
    Precision p = Precision::Exact;
    if (k >= 98) return datecode::encode(Date::either_year(year, year + 1));
    // These tests run upwards and the last one that holds wins, so their order matters: 95 sets
    // Circa, then Uncertain, then ends as BeforeYear.
    if (k >= 84) p = Precision::Circa;
    if (k >= 90) p = Precision::Uncertain;
    if (k >= 94) p = Precision::BeforeYear;
    if (k >= 96) p = Precision::AfterYear;
    return datecode::encode(Date::year_only(p, year));
  }
  // Twice the plain code, for the OptDateCode fields of marriages, divorces and titles; births and
  // deaths take the result of date_near() as it is.
  static OptDateCode opt_date_near(Rng& r, int32_t year) { return 2 * date_near(r, year); }

  StringIndex first_name_like(Rng& r, Sex sex) {
    // A person of unknown sex draws from the male pool here, unlike in pick_first().
    Pool& pool = sex == Sex::Female ? female_firsts_ : male_firsts_;
    return texts_.use(pool, r.skewed(pool.size()));
  }
  StringIndex any(Rng& r, Pool& pool) { return texts_.use(pool, r.below(pool.size())); }
  // Uses the same skewed draw as names do, for places, occupations and surname aliases, where
  // any() draws with below() instead.
  StringIndex common(Rng& r, Pool& pool) { return texts_.use(pool, r.skewed(pool.size())); }

  void emit_person(PersonIndex i) {
    PersonView p;
    p.first_name = sk_.first[i];
    p.surname = sk_.surname[i];
    p.occurrence = sk_.occurrence[i];
    p.sex = sk_.sex[i];
    // Somebody unknown by both names is added with no details at all, but must still be added to
    // keep the indexes in step.
    if (p.first_name == kUnknown && p.surname == kUnknown) {
      out_.add_person(p);
      return;
    }
    // Seeded by the person's index, so these details depend on the seed, the index, the skeleton
    // and the pools, not on how many numbers other persons drew.
    Rng r = Rng::stream(seed_, kSaltPerson, static_cast<uint64_t>(i));
    const int32_t born = sk_.birth_year[i];
    const bool dated = r.per_mille(800);
    if (dated) {
      p.birth = Birth{r.per_mille(20) ? Birth::Kind::MarkedBirthDate : Birth::Kind::BirthDate,
                      date_near(r, born)};
      if (r.per_mille(500)) p.birth_place = common(r, places_);
    } else if (r.per_mille(100)) {
      p.birth_place = common(r, places_);
    }
    // Drawn for everybody, dead or not: 12 in 100 get an age of 0 to 4, the rest 20 to 95.
    const int32_t age = r.per_mille(120) ? r.between(0, 4) : r.between(20, 95);
    // Somebody born in 1990 with an age of 60 would die in 2050, so no death is set and the record
    // keeps its default.
    if (born + age <= kNow) {
      if (age < 5 && r.per_mille(150)) {
        p.death.kind = Death::Kind::DeadMj;
      } else if (dated && r.per_mille(850)) {
        static constexpr DeathReason kReasons[4] = {DeathReason::ReasonK, DeathReason::ReasonM,
                                                    DeathReason::ReasonE, DeathReason::ReasonS};
        p.death = Death{Death::Kind::Dead,
                        r.per_mille(920) ? DeathReason::ReasonNone : kReasons[r.below(4)],
                        date_near(r, born + age)};
        if (r.per_mille(350)) p.death_place = common(r, places_);
      } else {
        // Nothing recorded, known dead without a date, or not known either way.
        const uint32_t k = r.below(10);
        // Four in ten are marked not dead, three dead without a date and three not known either
        // way.
        p.death.kind = k < 4   ? Death::Kind::NotDead
                       : k < 7 ? Death::Kind::DeadNoDate
                               : Death::Kind::DeathUnknown;
      }
    }
    // Keeps those who died as small children from having a trade.
    if (age >= 15 && r.per_mille(340)) p.occupation = common(r, occupations_);
    if (r.per_mille(40)) p.sources = any(r, sources_);
    if (r.per_10k(30)) p.photo = any(r, photos_);

    // The view only refers to these buffers, so they are declared at function level to outlive the
    // blocks that fill them and last until add_person() is called.
    StringIndex nicknames[2], aliases[1], first_aliases[1], surname_aliases[1];
    Title titles[2];
    if (r.per_mille(20)) {
      const StringIndex public_name = first_name_like(r, p.sex);
      // A public name equal to the first name would say nothing new, so it is left out.
      if (public_name != p.first_name) p.public_name = public_name;
    }
    if (r.per_mille(20)) {
      const size_t n = r.per_mille(800) ? 1 : 2;
      for (size_t k = 0; k < n; ++k) nicknames[k] = any(r, nicknames_);
      p.nicknames = {nicknames, n};
    }
    if (r.per_mille(15)) {
      aliases[0] = any(r, aliases_);
      p.aliases = {aliases, 1};
    }
    if (r.per_mille(20)) {
      first_aliases[0] = first_name_like(r, p.sex);
      p.first_name_aliases = {first_aliases, 1};
    }
    if (r.per_mille(10)) {
      surname_aliases[0] = common(r, surnames_);
      p.surname_aliases = {surname_aliases, 1};
    }
    if (r.per_10k(50)) {
      const size_t n = r.per_mille(700) ? 1 : 2;
      for (size_t k = 0; k < n; ++k) titles[k] = title_near(r, born);
      p.titles = {titles, n};
    }
    if (r.per_mille(50)) p.notes = note_for(r, i, born);
    out_.add_person(p);
  }

  Title title_near(Rng& r, int32_t born) {
    Title t;
    // Two in ten are the main title, three in ten have no name and half have a name of their own.
    const uint32_t k = r.below(10);
    if (k < 2) {
      t.name.kind = TitleName::Kind::MainTitle;
    } else if (k < 5) {
      t.name.kind = TitleName::Kind::NoTitleName;
    } else {
      t.name = TitleName{TitleName::Kind::NamedTitle, any(r, title_names_)};
    }
    t.ident = r.per_mille(800) ? any(r, title_names_) : any(r, regions_);
    if (r.per_mille(700)) t.place = r.per_mille(500) ? any(r, regions_) : any(r, places_);
    // Drawn even if no start date is recorded, since the end date is counted from it: 1 to 30
    // years later.
    const int32_t start = born + r.between(15, 40);
    if (r.per_mille(500)) t.start_date = opt_date_near(r, start);
    if (r.per_mille(300)) t.end_date = opt_date_near(r, start + r.between(1, 30));
    if (r.per_mille(250)) t.nth = r.between(1, 9);
    return t;
  }

  // A few lines about the person; the register line makes every note unique.
  StringIndex note_for(Rng& r, PersonIndex i, int32_t born) {
    // The buffer is a member, reused from note to note, so it must be emptied first.
    note_.clear();
    const int lines = r.between(1, 4);
    // The register line takes a random one of the lines, from the first to the last, so every note
    // has exactly one.
    const int register_line = r.between(0, lines - 1);
    for (int l = 0; l < lines; ++l) {
      if (l > 0) note_ += '\n';
      if (l == register_line) {
        note_ += "Registre de ";
        note_ += places_.texts[r.below(places_.size())];
        note_ += ", acte n\xB0 ";
        // The index differs for each person, which is what makes the whole text unique as
        // add_unique() requires.
        note_ += std::to_string(i);
        note_ += '.';
        continue;
      }
      switch (r.below(4)) {
        case 0:
          note_ += "Baptis\xE9 \xE0 ";
          note_ += places_.texts[r.below(places_.size())];
          note_ += " le lendemain de sa naissance.";
          break;
        case 1:
          note_ += "Parrain : ";
          note_ += aliases_.texts[r.below(aliases_.size())];
          note_ += ", marraine : ";
          note_ += aliases_.texts[r.below(aliases_.size())];
          note_ += '.';
          break;
        case 2:
          note_ += "Vivait \xE0 ";
          note_ += places_.texts[r.below(places_.size())];
          note_ += " en ";
          note_ += std::to_string(born + r.between(10, 40));
          note_ += '.';
          break;
        default:
          note_ += "Sait signer.";
          break;
      }
    }
    // One note in ten ends with a line break, so the base also holds texts with a trailing
    // newline.
    if (r.per_mille(100)) note_ += '\n';
    return texts_.add_unique(note_);
  }

  void emit_family(FamilyIndex f, std::span<const PersonIndex> children) {
    FamilyView v;
    // Set before the test for deleted families, so those carry an origin too. Value 3 means pool
    // entry 2.
    v.origin_file = sk_.origin[f] == 0 ? kEmpty : texts_.use(origins_, sk_.origin[f] - 1u);
    if (sk_.deleted[f]) {
      // A deleted family is handed over with its couple but without children, marriage or other
      // details, and still takes its place in the order of families.
      v.index = kDeletedFamily;
      out_.add_family(v, sk_.father[f], sk_.mother[f]);
      return;
    }
    Rng r = Rng::stream(seed_, kSaltFamily, static_cast<uint64_t>(f));
    const int32_t year = sk_.marriage_year[f];
    if (r.per_mille(750)) v.marriage = opt_date_near(r, year);
    if (r.per_mille(450)) v.marriage_place = common(r, places_);
    if (r.per_mille(30)) {
      // Three families in a hundred are divorced, half of them with a date 2 to 15 years after the
      // wedding.
      v.divorce.kind = Divorce::Kind::Divorced;
      if (r.per_mille(500)) v.divorce.date = opt_date_near(r, year + r.between(2, 15));
    }
    if (r.per_mille(30)) v.comment = any(r, comments_);
    // A slice of the array local to emit(), which outlives the whole loop over families.
    v.children = children;
    v.index = f;
    out_.add_family(v, sk_.father[f], sk_.mother[f]);
  }

  // A family waiting for its children, with what grow_clan() needs to make them once its turn
  // comes.
  struct Pending {
    FamilyIndex family;
    int32_t depth;
    uint32_t surname;  // surname pool id of the children
  };
  // Bounds both the memory and the reach of joins: a group can be joined only to persons among the
  // last 512 entries.
  static constexpr size_t kMarriedKept = 512;

  uint64_t seed_;
  int64_t target_;
  // Must be declared before texts_: members are built in this order, and the constructor of Texts
  // already interns a string through the builder.
  BaseBuilder out_;
  Texts texts_;
  // Drives the skeleton alone; pools and records draw from streams of their own.
  Rng rng_;

  Pool surnames_, male_firsts_, female_firsts_, places_, occupations_, nicknames_, aliases_,
      title_names_, regions_, sources_, comments_, photos_, origins_;
  uint32_t male_count_ = 0;
  // Each counter holds how many persons have that pair of names so far, which is also the
  // occurrence number of the next one.
  std::vector<uint32_t> occurrence_counts_;  // by (first name id, surname id)

  Skeleton sk_;
  // Needed next to sk_.surname because new_family() hands surnames on to children as pool ids, and
  // a string table index cannot be turned back into one here.
  std::vector<uint32_t> surname_id_;  // per person, while the skeleton grows
  std::vector<Pending> queue_;
  // Set by grow_clan() before children marry and read by new_family(), so families made in chains
  // of remarriages get the same depth as the child's own.
  int32_t depth_ = 0;
  uint8_t clan_origin_ = 1;
  std::vector<Married> married_;
  size_t married_next_ = 0;
  std::string note_;
};

}  // namespace

// Equal options give the same base, as every draw comes from streams derived from the seed. A
// count of 0 is accepted and gives no persons and no families.
BaseArrays generate_base(const GeneratorOptions& options) {
  // Refused up front because the count is later cast to an unsigned size for reserving memory,
  // where a negative number would become a huge one.
  if (options.persons < 0) {
    throw Error::invalid_argument("generate_base: negative person count " +
                                  std::to_string(options.persons));
  }
  Generator g(options);
  return g.run();
}

}  // namespace kvb::gen
