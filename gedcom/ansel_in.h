// ANSEL (ANSI Z39.47-1985, the Extended Latin Alphabet Coded Character Set
// for Bibliographic Use), as GEDCOM 5.5 and 5.5.1 files use it, read into
// Unicode. No common conversion library has it, so its table is here.
//
// Bytes 0x00–0x7F are ASCII. The others:
//
//   spacing characters               combining marks (written BEFORE the
//   A1 Ł U+0141   B1 ł U+0142        letter they sit on, the reverse of
//   A2 Ø U+00D8   B2 ø U+00F8        Unicode's order)
//   A3 Đ U+0110   B3 đ U+0111        E0 hook above        U+0309
//   A4 Þ U+00DE   B4 þ U+00FE        E1 grave             U+0300
//   A5 Æ U+00C6   B5 æ U+00E6        E2 acute             U+0301
//   A6 Œ U+0152   B6 œ U+0153        E3 circumflex        U+0302
//   A7 ʹ U+02B9   B7 ʺ U+02BA        E4 tilde             U+0303
//   A8 · U+00B7   B8 ı U+0131        E5 macron            U+0304
//   A9 ♭ U+266D   B9 £ U+00A3        E6 breve             U+0306
//   AA ® U+00AE   BA ð U+00F0        E7 dot above         U+0307
//   AB ± U+00B1                      E8 diaeresis         U+0308
//   AC Ơ U+01A0   BC ơ U+01A1        E9 caron             U+030C
//   AD Ư U+01AF   BD ư U+01B0        EA ring above        U+030A
//   AE ʼ U+02BC   BE □ U+25A1 (1)    EB ligature, left    U+FE20
//   B0 ʻ U+02BB   BF ■ U+25A0 (1)    EC ligature, right   U+FE21
//   C0 ° U+00B0   C5 ¿ U+00BF        ED comma above right U+0315
//   C1 ℓ U+2113   C6 ¡ U+00A1        EE double acute      U+030B
//   C2 ℗ U+2117   C7 ß U+00DF (2)    EF candrabindu       U+0310
//   C3 © U+00A9   C8 € U+20AC (2)    F0 cedilla           U+0327
//   C4 ♯ U+266F                      F1 ogonek            U+0328
//   CD e  (1, "midline e")           F2 dot below         U+0323
//   CE o  (1, "midline o")           F3 diaeresis below   U+0324
//   CF ß U+00DF (1)                  F4 ring below        U+0325
//   88, 89: start and end of the     F5 double low line   U+0333
//     part not sorted on: dropped    F6 low line          U+0332
//   8D zero width joiner     U+200D  F7 comma below       U+0326
//   8E zero width non-joiner U+200C  F8 left half ring b. U+031C
//                                    F9 breve below       U+032E
//   (1) GEDCOM's additions;          FA double tilde, l.  U+FE22
//   (2) from the later MARC-8 set    FB double tilde, r.  U+FE23
//                                    FE comma above       U+0313
//
// Every other byte from 0x80 on stands for no character: it becomes U+FFFD.
// Marks with no letter after them (at the end of a text) are kept on their
// own.
#pragma once

#include <string_view>

#include <unicode/unistr.h>

namespace kvb::gedcom {

// Appends the Unicode form of ANSEL `bytes`, marks after their letter, to
// `out`.
void ansel_to_unicode(std::string_view bytes, icu::UnicodeString& out);

}  // namespace kvb::gedcom
