/*
 * Brings the bytes of a GEDCOM text into ISO 8859-1 according to the encoding that the file's
 * header names. ASCII text is copied through; other text goes by charset_, either straight to the
 * output or by way of a UnicodeString that Icu::append_latin1 composes, substitutes and narrows.
 * ICU objects are opened at first need and kept in the decoder, and counts_ adds up over the texts
 * it reads, so a TextDecoder carries state from one call to the next.
 */
#include "gedcom/charset_in.h"

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "frame/latin1.h"
#include "gedcom/ansel_in.h"
#include "storage/error.h"

namespace kvb::gedcom {
namespace {

// A CHAR value with letter case, spaces, hyphens and underscores left out.
std::string squeezed(std::string_view name) {
  std::string s;
  for (const char c : name) {
    if (c == ' ' || c == '-' || c == '_' || c == '\t') continue;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes from 0x80 up are where char is signed.
    s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return s;
}

bool all_ascii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

[[noreturn]] void icu_failed(const char* what, UErrorCode status) {
  throw Error::failure(std::string("ICU: ") + what + ": " + u_errorName(status));
}

// The closest ISO 8859-1 form of characters beyond it (see charset_in.h).
constexpr const char* kTransliteration =
    ":: [^\\u0000-\\u00FF] Any-Latin;"
    ":: [^\\u0000-\\u00FF] Latin-ASCII;"
    "\\u20AC > EUR;";

}  // namespace

Charset charset_of_name(std::string_view name, bool* known) {
  // Keys have to be in the form squeezed gives, or they cannot match: "ISO-8859-1" is looked up as
  // "ISO88591".
  static const std::pair<const char*, Charset> kNames[] = {
      {"UTF8", Charset::Utf8},
      {"UNICODE", Charset::Utf8},
      {"UTF16", Charset::Utf8},  // already turned into UTF-8 when read
      {"ANSEL", Charset::Ansel},
      {"ANSI", Charset::Windows1252},
      {"WINDOWS1252", Charset::Windows1252},
      {"CP1252", Charset::Windows1252},
      {"IBMWINDOWS", Charset::Windows1252},
      {"ISO88591", Charset::Windows1252},
      {"ISO8859", Charset::Windows1252},
      {"LATIN1", Charset::Windows1252},
      {"IBMPC", Charset::CodePage437},
      {"IBMDOS", Charset::CodePage437},
      {"CP437", Charset::CodePage437},
      {"MACINTOSH", Charset::MacRoman},
      {"MACROMAN", Charset::MacRoman},
      {"ASCII", Charset::Undeclared},
      {"USASCII", Charset::Undeclared},
  };
  const std::string s = squeezed(name);
  for (const auto& [n, c] : kNames) {
    if (s == n) {
      // ASCII gives Undeclared with `known` true, which tells it from a name that is not in the
      // table.
      if (known) *known = true;
      return c;
    }
  }
  if (known) *known = false;
  return Charset::Undeclared;
}

std::string_view charset_name(Charset c) {
  switch (c) {
    case Charset::Utf8:
      return "UTF-8";
    case Charset::Ansel:
      return "ANSEL";
    case Charset::Windows1252:
      return "Windows-1252";
    case Charset::CodePage437:
      return "code page 437";
    case Charset::MacRoman:
      return "Mac OS Roman";
    case Charset::Undeclared:
      break;
  }
  // Undeclared has no single name, as the choice is made for each text.
  return "UTF-8 or Windows-1252";
}

struct TextDecoder::Icu {
  struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
  };
  using Converter = std::unique_ptr<UConverter, ConverterCloser>;

  // code_page holds the converter for code page 437 or for Mac OS Roman, whichever charset_ asked
  // for when it was opened.
  Converter windows1252, code_page;
  std::unique_ptr<icu::Transliterator> transliterator;
  // Not owned: ICU keeps this instance and it must not be deleted.
  const icu::Normalizer2* nfc = nullptr;

  static Converter open(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    Converter c(ucnv_open(name, &status));
    if (U_FAILURE(status)) icu_failed(name, status);
    return c;
  }

  // The Unicode form of bytes in a single-byte encoding.
  static icu::UnicodeString decode(UConverter* c, std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u(bytes.data(), static_cast<int32_t>(bytes.size()), c, status);
    if (U_FAILURE(status)) icu_failed("decoding", status);
    return u;
  }

  // Appends the ISO 8859-1 form of `u` to out.
  void append_latin1(icu::UnicodeString u, std::string& out, TextCounts& counts) {
    UErrorCode status = U_ZERO_ERROR;
    if (!nfc) {
      nfc = icu::Normalizer2::getNFCInstance(status);
      if (U_FAILURE(status)) icu_failed("NFC", status);
    }
    // Composing comes first, so that "e" followed by U+0301 becomes U+00E9, which fits and is not
    // counted as replaced.
    u = nfc->normalize(u, status);
    if (U_FAILURE(status)) icu_failed("NFC", status);
    // Control pictures stand for the control bytes they picture.
    for (int32_t i = 0; i < u.length(); ++i) {
      const char16_t c = u[i];
      // U+2409 becomes the tab 0x09. This is done before the count below, so control pictures are
      // not counted as replaced. One unit takes the place of one unit, so the index stays right.
      if (c >= 0x2400 && c <= 0x241F) u.setCharAt(i, static_cast<char16_t>(c - 0x2400));
      if (c == 0x2421) u.setCharAt(i, 0x7F);
    }
    uint64_t beyond = 0;
    // Steps by code point, so that a surrogate pair counts as one character.
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
      if (u.char32At(i) > 0xFF) ++beyond;
    }
    if (beyond > 0) {
      // Counted before transliterating, which can change the number of characters: œ is one here
      // and two afterwards.
      counts.replaced += beyond;
      if (!transliterator) {
        UParseError where;
        // The rules are compiled once and kept, since this costs far more than applying them.
        transliterator.reset(icu::Transliterator::createFromRules(
            "kvb-latin1", icu::UnicodeString(kTransliteration), UTRANS_FORWARD, where, status));
        if (U_FAILURE(status)) icu_failed("transliterator", status);
      }
      transliterator->transliterate(u);
    }
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
      const UChar32 c = u.char32At(i);
      if (c <= 0xFF) {
        out += static_cast<char>(c);
      } else {
        out += '?';
        ++counts.unknown;
      }
    }
  }
};

TextDecoder::TextDecoder(Charset charset) : charset_(charset) {}
TextDecoder::~TextDecoder() = default;

void TextDecoder::set_charset(Charset c) {
  // The converter belongs to the old charset, and append_latin1 would go on using it if it stayed.
  // The other ICU objects do not depend on the charset and are kept.
  if (c != charset_ && icu_) icu_->code_page.reset();
  charset_ = c;
}

TextDecoder::Icu& TextDecoder::icu() {
  if (!icu_) icu_ = std::make_unique<Icu>();
  return *icu_;
}

void TextDecoder::windows1252(std::string_view bytes, std::string& out) {
  // ISO 8859-1 but for 0x80–0x9F.
  if (std::none_of(bytes.begin(), bytes.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x80 && b <= 0x9F;
      })) {
    // Outside that range the two encodings agree, so the bytes are already the result and no
    // converter is opened.
    out += bytes;
    return;
  }
  // A byte 0x80 is € here, so it comes out as "EUR" and adds one to counts_.replaced.
  Icu& i = icu();
  if (!i.windows1252) i.windows1252 = Icu::open("windows-1252");
  i.append_latin1(Icu::decode(i.windows1252.get(), bytes), out, counts_);
}

// `declared` changes the counting alone; the text is read the same way with or without it.
void TextDecoder::utf8_or_windows1252(std::string_view bytes, std::string& out, bool declared) {
  Latin1Text t = utf8_to_latin1(bytes);
  switch (t.status) {
    case Latin1Text::Status::Ok:
      out += t.text;
      return;
    case Latin1Text::Status::Unrepresentable:
      icu().append_latin1(icu::UnicodeString::fromUTF8(
                              icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))),
                          out, counts_);
      return;
    case Latin1Text::Status::NotUtf8:
      // A text of undeclared encoding broke no promise, so falling back to Windows-1252 is not
      // counted for it.
      if (declared) ++counts_.not_utf8;
      windows1252(bytes, out);
      return;
  }
}

void TextDecoder::append_latin1(std::string_view bytes, std::string& out) {
  // ASCII bytes stand for themselves in the encodings handled below, so such a text needs neither
  // the switch nor ICU.
  if (all_ascii(bytes)) {
    out += bytes;
    return;
  }
  switch (charset_) {
    case Charset::Utf8:
      utf8_or_windows1252(bytes, out, true);
      return;
    case Charset::Undeclared:
      utf8_or_windows1252(bytes, out, false);
      return;
    case Charset::Windows1252:
      windows1252(bytes, out);
      return;
    case Charset::Ansel: {
      icu::UnicodeString u;
      ansel_to_unicode(bytes, u);
      icu().append_latin1(std::move(u), out, counts_);
      return;
    }
    case Charset::CodePage437:
    case Charset::MacRoman: {
      Icu& i = icu();
      // Empty at first use and after set_charset changed the charset, so the name chosen here
      // matches charset_ for as long as the converter is kept.
      if (!i.code_page)
        i.code_page = Icu::open(charset_ == Charset::MacRoman ? "macintosh" : "ibm-437");
      i.append_latin1(Icu::decode(i.code_page.get(), bytes), out, counts_);
      return;
    }
  }
}

}  // namespace kvb::gedcom
