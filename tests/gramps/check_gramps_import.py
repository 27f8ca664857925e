#!/usr/bin/env python3
"""GEDCOM written by Gramps, imported by `kvbgedcom import`.

For each input, two GEDCOM files written by hand (one UTF-8, one ANSEL) and
the exports of the sample base and of a generated base with recorded
changes:

1. Gramps imports the input into a new tree (fresh HOME) and writes it back
   as GEDCOM and as its XML (tree A):
       gramps -y -q -C A -i IN.ged -f ged -e A.ged -f ged -e A.gramps -f gramps
2. `kvbgedcom import A.ged B` must read every person and every family of
   A.ged (its summary counts them);
3. `kvbgedcom export B` is imported into another tree, written as XML
   (tree C);
4. A and C must hold the same persons (first name, surname with its prefix,
   sex, birth and death dates and places) and the same families (father,
   mother and children in order), compared as multisets: the identifiers
   differ.

Gramps is used through its GEDCOM import and export and its XML export only.

Usage: check_gramps_import.py KVBGEN KVBGEDCOM WORK_DIR
"""

import collections
import gzip
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_gramps import GRAMPS, child, children, local, read_tree, run  # noqa: E402

# What the base has fields for, and much it has not (baptisms, burials,
# residences, shared notes and sources, a second name, an attribute).
HANDMADE_UTF8 = """0 HEAD
1 SOUR handmade
1 GEDC
2 VERS 5.5.1
2 FORM LINEAGE-LINKED
1 CHAR UTF-8
0 @I1@ INDI
1 NAME Jean-Baptiste /de La Fontaine/
2 GIVN Jean-Baptiste
2 SPFX de
2 SURN La Fontaine
2 NICK Jeannot
1 NAME Jean /Fontaine/
2 TYPE aka
1 SEX M
1 BIRT
2 DATE 12 MAR 1820
2 PLAC Château-Thierry
1 BAPM
2 DATE 13 MAR 1820
2 PLAC Saint-Crépin
1 DEAT
2 DATE ABT 1880
2 PLAC Paris
2 CAUS Killed
1 BURI
2 PLAC Père-Lachaise
1 RESI
2 DATE 1850
2 PLAC Paris
1 OCCU notaire
1 EDUC droit
1 NOTE @N1@
1 SOUR @S1@
1 FAMS @F1@
0 @I2@ INDI
1 NAME Hélène /Müller/
1 SEX F
1 BIRT
2 DATE BEF 1825
2 PLAC Strasbourg
1 DEAT Y
1 FAMS @F1@
0 @I3@ INDI
1 NAME Paul /de La Fontaine/
1 SEX M
1 BIRT
2 DATE MAR 1850
2 PLAC Paris
1 FAMC @F1@
1 FAMS @F2@
0 @I4@ INDI
1 NAME Zoé /de La Fontaine/
1 SEX F
1 BIRT
2 DATE 1852
1 FAMC @F1@
0 @I5@ INDI
1 NAME Anne /Leroy/
1 SEX F
1 BIRT
2 DATE EST 1855
1 FAMS @F2@
0 @I6@ INDI
1 NAME Louis /de La Fontaine/
1 SEX M
1 BIRT
2 DATE AFT 1880
1 FAMC @F2@
0 @F1@ FAM
1 HUSB @I1@
1 WIFE @I2@
1 CHIL @I3@
1 CHIL @I4@
1 MARR
2 DATE 5 JUN 1848
2 PLAC Paris
1 NOTE mariage à Saint-Sulpice
0 @F2@ FAM
1 HUSB @I3@
1 WIFE @I5@
1 CHIL @I6@
1 MARR
2 DATE BET 1875 AND 1876
1 DIV
2 DATE 1890
0 @N1@ NOTE Fabuliste.
1 CONT Ses œuvres : les Fables.
0 @S1@ SOUR
1 TITL Registre paroissial de Château-Thierry
1 AUTH le curé
0 TRLR
"""

# The same kind of family in ANSEL: marks written before their letter.
HANDMADE_ANSEL = (
    b"0 HEAD\r\n1 SOUR handmade\r\n1 GEDC\r\n2 VERS 5.5\r\n2 FORM LINEAGE-LINKED\r\n"
    b"1 CHAR ANSEL\r\n"
    b"0 @I1@ INDI\r\n1 NAME Fran\xf0cois /L\xe2efevre/\r\n1 SEX M\r\n"
    b"1 BIRT\r\n2 DATE 1 JAN 1801\r\n2 PLAC S\xe2ete\r\n1 FAMS @F1@\r\n"
    b"0 @I2@ INDI\r\n1 NAME Ren\xe2ee /Br\xe8ul\xe2e/\r\n1 SEX F\r\n"
    b"1 DEAT\r\n2 DATE 3 FEB 1870\r\n2 PLAC N\xe2imes\r\n1 FAMS @F1@\r\n"
    b"0 @I3@ INDI\r\n1 NAME Ga\xe8etan /L\xe2efevre/\r\n1 SEX M\r\n1 FAMC @F1@\r\n"
    b"0 @F1@ FAM\r\n1 HUSB @I1@\r\n1 WIFE @I2@\r\n1 CHIL @I3@\r\n"
    b"0 TRLR\r\n")


def gramps(work, name, ged, *exports):
    """Imports ged into a new tree NAME and writes it in each (file, format)."""
    home = os.path.join(work, name + "-home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    argv = [GRAMPS, "-y", "-q", "-C", name, "-i", ged, "-f", "ged"]
    for path, form in exports:
        argv += ["-e", path, "-f", form]
    run(argv, env=env)


def read_whole_names(path):
    """read_tree, a surname with its prefix ("de" of "de La Fontaine"), which
    the base holds as one text."""
    persons, families = read_tree(path)
    root = ET.fromstring(gzip.open(path).read())
    people = next(c for c in root if local(c.tag) == "people")
    for p in children(people, "person"):
        name = next(n for n in children(p, "name") if n.get("alt") != "1")
        surname = child(name, "surname")
        if surname is not None and surname.get("prefix"):
            persons[int(p.get("id")[1:])]["surname"] = surname.get("prefix") + " " + (
                surname.text or "")
    return persons, families


def described(persons, families):
    """The persons and families of a tree, as multisets of their facts."""
    def person(i):
        p = persons[i]
        events = lambda kind: tuple((e["date"], e["place"]) for e in p[kind])
        return (p["first"], p["surname"], p["sex"], events("Birth"), events("Death"))
    people = collections.Counter(person(i) for i in persons)
    fams = collections.Counter(
        (person(f["father"]) if f["father"] is not None else None,
         person(f["mother"]) if f["mother"] is not None else None,
         tuple(person(c) for c in f["children"]))
        for f in families.values())
    return people, fams


def check(name, source, kvbgedcom, work):
    a_ged = os.path.join(work, name + "-A.ged")
    a_xml = os.path.join(work, name + "-A.gramps")
    gramps(work, name + "-A", source, (a_ged, "ged"), (a_xml, "gramps"))
    text = open(a_ged, encoding="utf-8").read()
    indi = len(re.findall(r"^0 @[^@]+@ INDI\s*$", text, re.M))
    fam = len(re.findall(r"^0 @[^@]+@ FAM\s*$", text, re.M))

    base = os.path.join(work, name + "-B.kvb")
    r = run([kvbgedcom, "import", a_ged, base])
    summary = r.stderr.decode(errors="replace")
    problems = []
    m = re.search(r"read (\d+) persons, (\d+) families", summary)
    if not m:
        problems.append("no summary from kvbgedcom import:\n" + summary)
    elif (int(m.group(1)), int(m.group(2))) != (indi, fam):
        problems.append(f"kvbgedcom read {m.group(1)} persons and {m.group(2)} families "
                        f"of {indi} and {fam}")

    b_ged = os.path.join(work, name + "-B.ged")
    run([kvbgedcom, "export", "-o", b_ged, base])
    c_xml = os.path.join(work, name + "-C.gramps")
    gramps(work, name + "-C", b_ged, (c_xml, "gramps"))

    a_people, a_fams = described(*read_whole_names(a_xml))
    c_people, c_fams = described(*read_whole_names(c_xml))
    for what, a, c in (("person", a_people, c_people), ("family", a_fams, c_fams)):
        for x in sorted((a - c).keys(), key=repr)[:10]:
            problems.append(f"{what} in Gramps's tree, not after the round trip: {x!r}")
        for x in sorted((c - a).keys(), key=repr)[:10]:
            problems.append(f"{what} after the round trip, not in Gramps's tree: {x!r}")

    print(f"{name}: {indi} persons, {fam} families written by Gramps; {len(problems)} problems")
    for p in problems[:40]:
        print("  " + p)
    return not problems


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    kvbgen, kvbgedcom, work = sys.argv[1:]
    if GRAMPS is None:
        sys.exit("gramps is not installed: ./dev deps installs it")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    inputs = []
    path = os.path.join(work, "handmade-utf8.ged")
    open(path, "w", encoding="utf-8").write(HANDMADE_UTF8)
    inputs.append(("handmade-utf8", path))
    path = os.path.join(work, "handmade-ansel.ged")
    open(path, "wb").write(HANDMADE_ANSEL)
    inputs.append(("handmade-ansel", path))
    for name, args in (("sample", ["--sample"]),
                       ("generated", ["--persons", "2000", "--seed", "15", "--patches", "200"])):
        base = os.path.join(work, name + ".kvb")
        run([kvbgen, *args, base])
        ged = os.path.join(work, name + ".ged")
        run([kvbgedcom, "export", "-o", ged, base])
        inputs.append((name, ged))
    ok = True
    for name, path in inputs:
        ok = check(name, path, kvbgedcom, work) and ok
    if ok:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
