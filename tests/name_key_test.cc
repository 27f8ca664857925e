#include "names/name_key.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace kvb {
namespace {

struct Case {
  std::string_view in;
  std::string_view out;
};

TEST(FoldName, KeepsFoldsAndSeparates) {
  const Case cases[] = {
      {"", ""},
      {"  Marie-Th\xE9r\xE8se  d'Aubign\xE9 ", "marie therese d aubigne"},
      {"Jean de La Fontaine", "jean de la fontaine"},
      {" \t-'',", ""},      // separators only
      {"a \t-' b", "a b"},  // a run of separators is one space
      {"--x--", "x"},       // none before the first or after the last kept byte
      {"\xC6sop", "asop"},
      {"\xD8ystein", "\xF8ystein"},  // Ø lower-cases to ø, which stays
      {"\xDE\xF3r", "or"},           // Þ is a separator
      {"\xD1\xFA\xF1"
       "ez",
       "nunez"},
      {"J.-P. 2nd", "j. p. 2nd"},
      // Range edges of the kept bytes.
      {"/0 9:", "0 9"},
      {"@AZ[`az{", "az az"},
      {"\xBF\xC0", "a"},
      {"\xD6\xD7\xD8", "o\xD7\xF8"},     // × kept and unchanged
      {"\xDD\xDE\xDF\xE0", "y a"},       // Þ ß separate
      {"\xF0\xF7\xF8", "\xF0\xF7\xF8"},  // ð ÷ ø kept, unchanged
      {"\xD0", "\xF0"},                  // Ð becomes ð
      {"\xFD\xFE\xFF", "y"},             // þ ÿ are separators
      {"x\x80\xA0\xBFy", "x y"},
  };
  for (const Case& c : cases) EXPECT_EQ(fold_name(c.in), c.out) << c.in;
  EXPECT_EQ(fold_name(std::string_view("x\0y", 3)), "x y");
}

TEST(FoldName, AccentFoldingOfEveryLetter) {
  // Each upper-case letter and its lower case fold to the same byte.
  const Case cases[] = {
      {"\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xE0\xE1\xE2\xE3\xE4\xE5\xE6", "aaaaaaaaaaaaaa"},
      {"\xC7\xE7", "cc"},
      {"\xC8\xC9\xCA\xCB\xE8\xE9\xEA\xEB", "eeeeeeee"},
      {"\xCC\xCD\xCE\xCF\xEC\xED\xEE\xEF", "iiiiiiii"},
      {"\xD1\xF1", "nn"},
      {"\xD2\xD3\xD4\xD5\xD6\xF2\xF3\xF4\xF5\xF6", "oooooooooo"},
      {"\xD9\xDA\xDB\xDC\xF9\xFA\xFB\xFC", "uuuuuuuu"},
      {"\xDD\xFD", "yy"},
  };
  for (const Case& c : cases) EXPECT_EQ(fold_name(c.in), c.out) << c.in;
}

TEST(FoldName, OutputAlphabetAndIdempotence) {
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const std::string f = fold_name(one);
    ASSERT_LE(f.size(), 1u) << b;
    if (f.empty()) continue;
    const unsigned char c = f[0];
    EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == 0xD7 ||
                c == 0xF0 || c == 0xF7 || c == 0xF8)
        << b;
    EXPECT_EQ(fold_name(f), f) << b;
  }
}

TEST(ReduceParticles, RemovesAndShortensWholeWords) {
  const Case cases[] = {
      {"marie therese d aubigne", "marie therese aubigne"},
      {"jean de la fontaine", "jean la fontaine"},
      {"st exupery", "st exupery"},
      {"saint exupery", "st exupery"},
      {"sainte beuve", "ste beuve"},
      {"von zu guttenberg", "guttenberg"},  // consecutive particles all go
      {"van der berg", "der berg"},
      {"de", ""},
      {"jean de", "jean "},  // a final particle leaves the space before it
      {"a b", "b"},
      {"d x", "x"},
      {"di x", "x"},
      {"of x", "x"},
      {"zu x", "x"},
      {"x a d de di of van von zu", "x "},
      {"saint", "st"},
      {"sainte", "ste"},
      {"saint de x", "st x"},
      {"x saint", "x st"},
      {" de x", " x"},  // a leading space stays and opens a word
      {"de  x", " x"},
      // Only whole words at a word start match.
      {"dede", "dede"},
      {"ode", "ode"},
      {"toussaint", "toussaint"},
      {"saints", "saints"},
      {"saintes", "saintes"},
      {"dex", "dex"},
      {"de-x", "de-x"},  // unfolded: '-' is not a word boundary here
      {"De x", "De x"},  // case-sensitive
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(reduce_particles(c.in), c.out) << c.in;
}

TEST(SoundKey, Rules) {
  const Case cases[] = {
      // Vowels a, e, o, u: an 'e' at a word start, nothing elsewhere.
      {"a", "e"},
      {"ea", "e"},
      {"aa", "e"},
      {"bab", "bb"},
      {"a e o u", "eeee"},
      {"ian", "in"},  // 'i' and 'y' are not in that set
      {"yan", "in"},
      // Spaces vanish and open a word; doubling looks at the raw previous byte.
      {"t t", "tt"},
      {"tt", "t"},
      {"b  a", "be"},
      // 'h' is silent, keeps the word-start mark, and makes "ph" an 'f'.
      {"hugo", "eg"},
      {"ha", "e"},
      {"bha", "b"},
      {"ah", "e"},
      {"h", ""},
      {"ph", "f"},
      {"pph", "f"},
      {"phh", "f"},
      {"php", "fp"},
      {"p h", "p"},
      {"philippe", "filip"},
      // 'i' is never merged.
      {"ii", "ii"},
      {"iy", "ii"},
      {"yi", "ii"},
      {"yy", "i"},
      // Mappings, and doubling judged before mapping.
      {"kqyz", "ccis"},
      {"ck", "cc"},
      {"cq", "cc"},
      {"kk", "c"},
      {"qq", "c"},
      {"zs", "ss"},
      {"zz", "s"},
      {"11.2..", "1.2."},
      {"\xD7\xF0\xF7\xF8", "\xD7\xF0\xF7\xF8"},
      {"\xF8\xF8", "\xF8"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sound_key(c.in), c.out) << c.in;
}

TEST(NameKey, WorkedExamples) {
  struct Row {
    std::string_view in, folded, reduced, key;
  };
  const Row rows[] = {
      {"  Marie-Th\xE9r\xE8se  d'Aubign\xE9 ", "marie therese d aubigne", "marie therese aubigne",
       "mritrsebign"},
      {"Jean de La Fontaine", "jean de la fontaine", "jean la fontaine", "jnlfntin"},
      {"Jean Lafontaine", "jean lafontaine", "jean lafontaine", "jnlfntin"},
      {"Saint-Exup\xE9ry", "saint exupery", "st exupery", "stexpri"},
      {"Sainte Beuve", "sainte beuve", "ste beuve", "stbv"},
      {"VON ZU Guttenberg", "von zu guttenberg", "guttenberg", "gtnbrg"},
      {"Van der Berg", "van der berg", "der berg", "drbrg"},
      {"de", "de", "", ""},
      {"jean de", "jean de", "jean ", "jn"},
      {"Philippe", "philippe", "philippe", "filip"},
      {"Christophe", "christophe", "christophe", "cristf"},
      {"Hugo", "hugo", "hugo", "eg"},
      {"Yvonne", "yvonne", "yvonne", "ivn"},
      {"Zo\xE9", "zoe", "zoe", "s"},
      {"Kathy", "kathy", "kathy", "cti"},
      {"Cathy", "cathy", "cathy", "cti"},
      {"Jacques", "jacques", "jacques", "jccs"},
      {"Schmitt", "schmitt", "schmitt", "scmit"},
      {"M\xFCller", "muller", "muller", "mlr"},
      {"Dupont", "dupont", "dupont", "dpnt"},
      {"Dupond", "dupond", "dupond", "dpnd"},
      {"\xC6sop", "asop", "asop", "esp"},
      {"\xD8ystein", "\xF8ystein", "\xF8ystein", "\xF8istin"},
      {"\xDE\xF3r", "or", "or", "er"},
      {"\xD1\xFA\xF1"
       "ez",
       "nunez", "nunez", "nns"},
      {" - ' ", "", "", ""},
      {"D'Artagnan", "d artagnan", "artagnan", "ertgnn"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(fold_name(r.in), r.folded) << r.in;
    EXPECT_EQ(reduce_particles(r.folded), r.reduced) << r.in;
    EXPECT_EQ(sound_key(r.reduced), r.key) << r.in;
    EXPECT_EQ(name_key(r.in), r.key) << r.in;
  }
}

// Random byte strings drawn mostly from bytes and words that exercise the rules
// (particles, separators, doubled letters, accented capitals), with lengths on
// both sides of name_key's on-stack scratch space.
std::string random_name(std::mt19937& rng) {
  static constexpr std::string_view kPieces[] = {
      "de",   "saint", "sainte", "van",  "Von", "zu",     "a",  "d'", " ",    "-",
      "  ",   "ph",    "hh",     "ck",   "ii",  "yy",     "tt", ".",  "\xC9", "\xD8",
      "\xDE", "\xFF",  "\xD7",   "Jean", "ou",  "Zo\xEB", "\t", "'"};
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(0, 12);
  const bool is_long = std::uniform_int_distribution<int>(0, 19)(rng) == 0;
  const int parts = is_long ? 150 + length(rng) * 20 : length(rng);
  std::string s;
  for (int k = 0; k < parts; ++k) {
    if (kind(rng) == 0) {
      s += static_cast<char>(byte(rng));
    } else {
      s += kPieces[piece(rng)];
    }
  }
  return s;
}

TEST(NameKey, EqualsCompositionOfTheSteps) {
  std::mt19937 rng(20240611);
  for (int n = 0; n < 5000; ++n) {
    const std::string s = random_name(rng);
    const std::string folded = fold_name(s);
    ASSERT_EQ(fold_name(folded), folded) << s;
    const std::string key = sound_key(reduce_particles(folded));
    ASSERT_EQ(name_key(s), key) << s;
    ASSERT_EQ(key.find_first_of(" aouhkqyz"), std::string::npos) << s;
  }
}

}  // namespace
}  // namespace kvb
