#!/usr/bin/env python3
"""Writes the sample call records the PBX emulation sends (config/pbx/crecords.txt).

Deterministic: the same file on every run. 2878 lines; every line but the last
is a 118-character fixed-column call record as an exchange prints it after its
own date and time (the emulation adds those); the last line closes the report.

Columns (1-based):  1-5 extension, 8-11 trunk, 14 direction (I/O), 17-36
dialled or calling number, 39-43 ring time mm:ss, 46-53 duration hh:mm:ss,
56-63 cost, 66-67 call type, 70-79 account code, 82-118 remarks.
"""
import pathlib
import random
import sys

LINES = 2878
WIDTH = 118
SEED = 20031994

TYPES = {"LO": "LOCAL", "NA": "NATIONAL", "MO": "MOBILE", "IN": "INTERNATIONAL", "IC": "INCOMING",
         "IT": "INTERNAL", "FR": "FREEPHONE"}
REMARKS = ["", "", "", "TRANSFERRED", "CONFERENCE", "FORWARDED", "NO ANSWER", "BUSY",
           "VOICE MAIL", "OPERATOR ASSISTED", "CALL BACK"]


def number(rnd, kind):
    if kind == "LO":
        return "%07d" % rnd.randrange(2000000, 9999999)
    if kind == "NA":
        return "0%d%07d" % (rnd.randrange(20, 99), rnd.randrange(0, 9999999))
    if kind == "MO":
        return "07%09d" % rnd.randrange(0, 999999999)
    if kind == "IN":
        return "00%d%09d" % (rnd.choice([1, 33, 39, 44, 49, 61, 81, 420]), rnd.randrange(0, 999999999))
    if kind == "FR":
        return "0800%06d" % rnd.randrange(0, 999999)
    if kind == "IT":
        return "%d" % rnd.randrange(200, 299)
    return "0%d%07d" % (rnd.randrange(20, 99), rnd.randrange(0, 9999999))  # caller of an incoming call


RATE = {"LO": 0.02, "NA": 0.06, "MO": 0.15, "IN": 0.45, "IC": 0.0, "IT": 0.0, "FR": 0.0}


def record(rnd):
    kind = rnd.choices(list(TYPES), weights=[30, 18, 20, 4, 20, 6, 2])[0]
    ext = rnd.randrange(201, 299)
    trunk = "" if kind == "IT" else "T%03d" % rnd.randrange(1, 24)
    direction = "I" if kind == "IC" else "O"
    ring = rnd.randrange(0, 45)
    remark = rnd.choice(REMARKS)
    seconds = 0 if remark in ("NO ANSWER", "BUSY") else int(rnd.expovariate(1 / 180)) + 1
    cost = RATE[kind] * ((seconds + 59) // 60)
    account = "" if rnd.random() < 0.7 else "%010d" % rnd.randrange(0, 10**10)
    line = ("%5d  %-4s  %s  %-20s  %02d:%02d  %02d:%02d:%02d  %8.2f  %-2s  %-10s  %-37s"
            % (ext, trunk, direction, number(rnd, kind), ring // 60, ring % 60, seconds // 3600,
               seconds // 60 % 60, seconds % 60, cost, kind, account, remark))
    assert len(line) == WIDTH, (len(line), line)
    return line


def main():
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else \
        pathlib.Path(__file__).resolve().parent.parent / "config" / "pbx" / "crecords.txt"
    rnd = random.Random(SEED)
    lines = [record(rnd) for _ in range(LINES - 1)]
    lines.append("END OF CALL REPORT  %d RECORDS" % (LINES - 1))
    out.write_text("\n".join(lines), encoding="ascii")


if __name__ == "__main__":
    main()
