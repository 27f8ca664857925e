#!/usr/bin/env python3
"""The GEDCOM export checked by Gramps.

For the sample base and a generated base with recorded changes, exports the
base with `kvbgedcom export`, imports the file into a new Gramps tree with a
fresh HOME and writes the tree as Gramps XML:

    gramps -y -q -C NAME -i FILE.ged -f ged -e OUT.gramps -f gramps

then checks, from the XML and the base's own facts (`base_facts BASE`):
- Gramps holds as many persons and families as the file has INDI and FAM
  records, with the same identifiers, and the file holds every family that is
  not deleted and every person but those that hold nothing;
- its import report has no error but pictures missing on disk;
- every person's first name, surname, sex, birth and death (date and place),
  and every family's father, mother and children (in order) equal the base.

Dates are expected as Gramps writes them in its XML; the expectation is made
here from the base's dates, apart from the exporter's code.

Usage: check_gramps.py KVBGEN KVBGEDCOM BASE_FACTS WORK_DIR
"""

import gzip
import json
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

GRAMPS = shutil.which("gramps")
MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
MONTHS = "JAN FEB MAR APR MAY JUN JUL AUG SEP OCT NOV DEC".split()


def run(argv, **kw):
    r = subprocess.run(argv, capture_output=True, timeout=600, **kw)
    if r.returncode != 0:
        sys.exit(f"failed ({r.returncode}): {' '.join(argv)}\n{r.stderr.decode(errors='replace')}")
    return r


# ---- Dates as Gramps keeps them ----

def year_ok(y):
    return y != 0 and -9999 <= y <= 9999


def gedcom_can_say(d):
    form = d[0]
    if form == "dmy":
        _, day, m, y = d
        if not (year_ok(y) and 1 <= m <= 12):
            return False
        days = MONTH_DAYS[m - 1]
        if m == 2 and y > 0 and (y % 4 == 0 and (y % 100 != 0 or y % 400 == 0)):
            days = 29
        return 1 <= day <= days
    if form == "my":
        return year_ok(d[2]) and 1 <= d[1] <= 12
    if form == "year":
        return year_ok(d[2])
    return year_ok(d[1]) and year_ok(d[2])


def year_words(y):
    return f"{-y} B.C." if y < 0 else str(y)


def month_word(m):
    return MONTHS[m - 1] if 1 <= m <= 12 else str(m)


def phrase(d):
    form = d[0]
    if form == "dmy":
        text = f"{d[1]} {month_word(d[2])} {year_words(d[3])}"
    elif form == "my":
        text = f"{month_word(d[1])} {year_words(d[2])}"
    elif form == "year":
        prefix = {"exact": "", "circa": "ABT ", "uncertain": "EST ", "before": "BEF ",
                  "after": "AFT "}[d[1]]
        text = prefix + year_words(d[2])
    else:
        text = f"BET {year_words(d[1])} AND {year_words(d[2])}"
    return f"({text})"


def expected_date(d):
    """A base date as the date element of a Gramps XML event."""
    if d is None:
        return None
    if not gedcom_can_say(d):
        return ("str", phrase(d))
    form = d[0]
    if form == "dmy":
        return ("val", f"{d[3]:04d}-{d[2]:02d}-{d[1]:02d}", None, None)
    if form == "my":
        return ("val", f"{d[2]:04d}-{d[1]:02d}", None, None)
    if form == "either":
        return ("range", f"{d[1]:04d}", f"{d[2]:04d}")
    kind, y = d[1], d[2]
    return ("val", f"{y:04d}", {"circa": "about", "before": "before",
                                "after": "after"}.get(kind),
            "estimated" if kind == "uncertain" else None)


# ---- The Gramps XML ----

def local(tag):
    return tag.rsplit("}", 1)[-1]


def child(e, name):
    for c in e:
        if local(c.tag) == name:
            return c
    return None


def children(e, name):
    return [c for c in e if local(c.tag) == name]


def xml_date(event):
    for c in event:
        t = local(c.tag)
        if t == "dateval":
            return ("val", c.get("val"), c.get("type"), c.get("quality"))
        if t == "daterange":
            return ("range", c.get("start"), c.get("stop"))
        if t == "datespan":
            return ("span", c.get("start"), c.get("stop"))
        if t == "datestr":
            return ("str", c.get("val"))
    return None


def read_tree(path):
    root = ET.fromstring(gzip.open(path).read())
    sections = {local(c.tag): c for c in root}
    places = {}
    for p in children(sections.get("places", root), "placeobj"):
        title = child(p, "ptitle")
        name = child(p, "pname")
        places[p.get("handle")] = title.text if title is not None else name.get("value")
    events = {}
    for e in children(sections.get("events", root), "event"):
        place = child(e, "place")
        events[e.get("handle")] = {
            "type": child(e, "type").text,
            "date": xml_date(e),
            "place": places.get(place.get("hlink")) if place is not None else "",
        }
    persons, by_handle = {}, {}
    for p in children(sections.get("people", root), "person"):
        index = int(p.get("id")[1:])
        by_handle[p.get("handle")] = index
        name = next(n for n in children(p, "name") if n.get("alt") != "1")
        first, surname = child(name, "first"), child(name, "surname")
        person = {
            "first": first.text or "" if first is not None else "",
            "surname": surname.text or "" if surname is not None else "",
            "sex": child(p, "gender").text,
            "Birth": [], "Death": [],
        }
        for ref in children(p, "eventref"):
            ev = events[ref.get("hlink")]
            if ref.get("role", "Primary") == "Primary" and ev["type"] in ("Birth", "Death"):
                person[ev["type"]].append(ev)
        persons[index] = person
    families = {}
    for f in children(sections.get("families", root), "family"):
        link = lambda name: by_handle[child(f, name).get("hlink")] if child(f, name) is not None else None
        families[int(f.get("id")[1:])] = {
            "father": link("father"),
            "mother": link("mother"),
            "children": [by_handle[c.get("hlink")] for c in children(f, "childref")],
        }
    return persons, families


# ---- One base ----

def import_report(stderr):
    """The problems of Gramps's import report, but missing pictures."""
    m = re.search(r"GEDCOM import report: (.*?)(?:\nExporting:|\Z)", stderr, re.S)
    if not m:
        return ["no import report in Gramps's output:\n" + stderr]
    report = m.group(1).strip()
    if report.startswith("No errors detected"):
        return []
    head = re.match(r"(\d+) errors? detected\s*", report)
    if not head:
        return ["unreadable import report: " + report]
    entries = [l.strip() for l in report[head.end():].split("\n") if l.strip()]
    bad = [e for e in entries if not re.match(r"Could not import \S.*Line\s+\d+: 1 OBJE", e)]
    if len(entries) != int(head.group(1)):
        bad.append(f"the report counts {head.group(1)} errors and lists {len(entries)}")
    return bad


def check_base(name, base, tools, work):
    kvbgedcom, base_facts = tools
    ged = os.path.join(work, name + ".ged")
    run([kvbgedcom, "export", "-o", ged, base])
    text = open(ged, encoding="utf-8").read()
    written_persons = {int(i) for i in re.findall(r"^0 @I(\d+)@ INDI$", text, re.M)}
    written_families = {int(f) for f in re.findall(r"^0 @F(\d+)@ FAM$", text, re.M)}

    facts = [json.loads(l) for l in run([base_facts, base]).stdout.decode().splitlines()]
    persons = {f["person"]: f for f in facts if "person" in f}
    families = {f["family"]: f for f in facts if "family" in f}

    home = os.path.join(work, name + "-home")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    xml = os.path.join(work, name + ".gramps")
    r = run([GRAMPS, "-y", "-q", "-C", name, "-i", ged, "-f", "ged", "-e", xml, "-f", "gramps"],
            env=env)
    problems = import_report(r.stderr.decode(errors="replace"))
    got_persons, got_families = read_tree(xml)

    def expect(what, got, want):
        if got != want:
            problems.append(f"{what}: Gramps has {got!r}, the base {want!r}")

    expect("persons", len(got_persons), len(written_persons))
    expect("families", len(got_families), len(written_families))
    expect("person identifiers", set(got_persons) == written_persons, True)
    expect("family identifiers", set(got_families) == written_families, True)
    live = {i for i, f in families.items() if not f["deleted"]}
    expect("families written", written_families, live)
    linked = set()
    for i in live:
        linked |= {families[i]["father"], families[i]["mother"], *families[i]["children"]}
    for i, p in persons.items():
        holds_nothing = p["empty"] or (p["first"] == "?" and p["surname"] == "?" and i not in linked)
        if i not in written_persons and not holds_nothing:
            problems.append(f"person {i} ({p['first']} {p['surname']}) is not written")

    for i, g in got_persons.items():
        p = persons[i]
        expect(f"person {i} first name", g["first"], p["first"])
        expect(f"person {i} surname", g["surname"], p["surname"])
        expect(f"person {i} sex", g["sex"], p["sex"])
        births = [(e["date"], e["place"]) for e in g["Birth"]]
        want = [] if p["birth"] is None and not p["birth_place"] else \
            [(expected_date(p["birth"]), p["birth_place"])]
        expect(f"person {i} birth", births, want)
        deaths = [(e["date"], e["place"]) for e in g["Death"]]
        want = [(expected_date(p["death_date"]), p["death_place"])] \
            if p["death"] in ("Dead", "DeadMj", "DeadNoDate") else []
        expect(f"person {i} death", deaths, want)
    for f, g in got_families.items():
        want = families[f]
        expect(f"family {f} father", g["father"], want["father"])
        expect(f"family {f} mother", g["mother"], want["mother"])
        expect(f"family {f} children", g["children"], want["children"])

    print(f"{name}: {len(got_persons)} persons, {len(got_families)} families in Gramps; "
          f"{len(problems)} problems")
    for p in problems[:40]:
        print("  " + p)
    return not problems


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    kvbgen, kvbgedcom, base_facts, work = sys.argv[1:]
    if GRAMPS is None:
        sys.exit("gramps is not installed: ./dev deps installs it")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    tools = (kvbgedcom, base_facts)
    sample = os.path.join(work, "sample.kvb")
    generated = os.path.join(work, "generated.kvb")
    run([kvbgen, "--sample", sample])
    run([kvbgen, "--persons", "2000", "--seed", "14", "--patches", "200", generated])
    ok = check_base("sample", sample, tools, work)
    ok = check_base("generated", generated, tools, work) and ok
    if ok:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
