#!/usr/bin/python3
"""Designs the ECMA-418 weighting section lists for every table rate.

The 48 kHz list is the reference design. For each other table rate a list of
the same form (a low shelf, 20 peaking sections in ascending centre frequency,
a high shelf, all Audio EQ Cookbook forms evaluated at that rate) is fitted by
bounded nonlinear least squares to the reference list's own response, in dB,
on log-spaced frequencies from 20 Hz to min(0.45 * rate, 20 kHz). The fit
starts from the reference (f0, gain, Q) values and keeps every f0 below
0.49 * rate. The result is checked against the reference response and written
as modules/orlek_loudness/measurement/ECMA418Tables.cpp.

Developer tool only, not part of the build. Needs numpy and scipy:
    /usr/bin/python3 tools/design_ecma418_tables.py [output.cpp]
"""

import os
import sys

import numpy as np
from scipy.optimize import least_squares

LOW_SHELF, PEAKING, HIGH_SHELF = "LowShelf", "Peaking", "HighShelf"

REFERENCE_RATE = 48000.0
TABLE_RATES = [22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0]

# (form, f0 Hz, gain dB, Q) at 48 kHz.
REFERENCE = [
    (LOW_SHELF, 21.9745, -19.5341, 0.4671),
    (PEAKING, 18.2419, -10.8363, 0.1846),
    (PEAKING, 19.2877, -1.3971, 1.2112),
    (PEAKING, 22.239, 0.1638, 2.6450),
    (PEAKING, 35.1101, -0.0297, 4.7319),
    (PEAKING, 118.553, -4.1619, 0.2269),
    (PEAKING, 196.571, -0.3153, 0.8441),
    (PEAKING, 280.037, -0.1729, 1.9585),
    (PEAKING, 593.348, 1.2375, 1.1781),
    (PEAKING, 721.56, 0.2432, 5.3893),
    (PEAKING, 870.065, 2.6958, 1.8453),
    (PEAKING, 1127.75, 0.0116, 4.0139),
    (PEAKING, 1311.47, -4.4959, 1.5833),
    (PEAKING, 1506.99, -1.8825, 1.7018),
    (PEAKING, 2014.14, -0.0946, 3.7169),
    (PEAKING, 3306.91, 4.8884, 0.4288),
    (PEAKING, 4388.58, 7.6209, 1.1725),
    (PEAKING, 5133.18, 0.4454, 3.8525),
    (PEAKING, 8123.52, -12.3984, 0.7221),
    (PEAKING, 16696.0, -0.9238, 1.9808),
    (PEAKING, 18943.8, -3.0060, 1.7386),
    (HIGH_SHELF, 16373.3, -23.8231, 0.6576),
]

# The band every list must match within TOLERANCE_DB.
CHECK_LOW_HZ, CHECK_HIGH_HZ, TOLERANCE_DB = 25.0, 8000.0, 0.1

MIN_F0_HZ, MAX_F0_FRACTION = 10.0, 0.49
MIN_Q, MAX_Q = 0.05, 30.0
MAX_GAIN_DB = 40.0


def cookbook(form, f0, gain, q, rate):
    """Normalised (b0, b1, b2, a1, a2) of one cookbook section."""
    A = 10.0 ** (gain / 40.0)
    w0 = 2.0 * np.pi * f0 / rate
    c = np.cos(w0)
    alpha = np.sin(w0) / (2.0 * q)
    sa = np.sqrt(A)
    if form == PEAKING:
        b = [1 + alpha * A, -2 * c, 1 - alpha * A]
        a = [1 + alpha / A, -2 * c, 1 - alpha / A]
    elif form == LOW_SHELF:
        b = [A * ((A + 1) - (A - 1) * c + 2 * sa * alpha), 2 * A * ((A - 1) - (A + 1) * c),
             A * ((A + 1) - (A - 1) * c - 2 * sa * alpha)]
        a = [(A + 1) + (A - 1) * c + 2 * sa * alpha, -2 * ((A - 1) + (A + 1) * c),
             (A + 1) + (A - 1) * c - 2 * sa * alpha]
    else:
        b = [A * ((A + 1) + (A - 1) * c + 2 * sa * alpha), -2 * A * ((A - 1) + (A + 1) * c),
             A * ((A + 1) + (A - 1) * c - 2 * sa * alpha)]
        a = [(A + 1) - (A - 1) * c + 2 * sa * alpha, 2 * ((A - 1) - (A + 1) * c),
             (A + 1) - (A - 1) * c - 2 * sa * alpha]
    return b[0] / a[0], b[1] / a[0], b[2] / a[0], a[1] / a[0], a[2] / a[0]


def response_db(sections, rate, freqs):
    z1 = np.exp(-2j * np.pi * np.asarray(freqs) / rate)
    z2 = z1 * z1
    h = np.ones_like(z1)
    for form, f0, gain, q in sections:
        b0, b1, b2, a1, a2 = cookbook(form, f0, gain, q, rate)
        h *= (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2)
    return 20.0 * np.log10(np.abs(h))


def fit_band(rate):
    return 20.0, min(0.45 * rate, 20000.0)


def pack(sections):
    return np.array([v for _, f0, g, q in sections for v in (np.log(f0), g, np.log(q))])


def unpack(x):
    return [(form, float(np.exp(x[3 * i])), float(x[3 * i + 1]), float(np.exp(x[3 * i + 2])))
            for i, (form, _, _, _) in enumerate(REFERENCE)]


def starting_point(rate):
    """The reference values, with centre frequencies the rate cannot carry moved just below its limit."""
    limit = 0.95 * MAX_F0_FRACTION * rate
    moved = [s for s in REFERENCE if s[1] >= limit]
    start = []
    for form, f0, gain, q in REFERENCE:
        if f0 >= limit:
            f0 = limit * (0.80 + 0.15 * moved.index((form, f0, gain, q)) / max(1, len(moved) - 1))
        start.append((form, f0, gain, q))
    return start


def design(rate):
    if rate == REFERENCE_RATE:
        return list(REFERENCE)
    low, high = fit_band(rate)
    freqs = np.geomspace(low, high, 600)
    target = response_db(REFERENCE, REFERENCE_RATE, freqs)
    # The band that must hold the tolerance counts more than the edges around it.
    weights = np.where((freqs >= CHECK_LOW_HZ) & (freqs <= CHECK_HIGH_HZ), 1.0, 0.3)

    lower, upper = [], []
    for _ in REFERENCE:
        lower += [np.log(MIN_F0_HZ), -MAX_GAIN_DB, np.log(MIN_Q)]
        upper += [np.log(MAX_F0_FRACTION * rate), MAX_GAIN_DB, np.log(MAX_Q)]
    lower, upper = np.array(lower), np.array(upper)

    x0 = np.clip(pack(starting_point(rate)), lower + 1e-9, upper - 1e-9)
    result = least_squares(lambda x: weights * (response_db(unpack(x), rate, freqs) - target),
                           x0, bounds=(lower, upper), method="trf", x_scale="jac",
                           xtol=1e-15, ftol=1e-15, gtol=1e-15, max_nfev=20000)
    sections = unpack(result.x)
    # The cascade's response does not depend on the order of its sections.
    peaking = sorted(sections[1:-1], key=lambda s: s[1])
    return [sections[0]] + peaking + [sections[-1]]


def check(rate, sections):
    freqs = np.geomspace(CHECK_LOW_HZ, CHECK_HIGH_HZ, 2000)
    error = np.max(np.abs(response_db(sections, rate, freqs) - response_db(REFERENCE, REFERENCE_RATE, freqs)))
    low, high = fit_band(rate)
    fit = np.geomspace(low, high, 2000)
    fit_error = np.max(np.abs(response_db(sections, rate, fit) - response_db(REFERENCE, REFERENCE_RATE, fit)))
    assert sections[0][0] == LOW_SHELF and sections[-1][0] == HIGH_SHELF
    assert all(s[0] == PEAKING for s in sections[1:-1]) and len(sections) == 22
    assert all(sections[i][1] <= sections[i + 1][1] for i in range(1, 20))
    assert all(0 < s[1] < MAX_F0_FRACTION * rate and s[3] > 0 for s in sections)
    if error >= TOLERANCE_DB:
        raise SystemExit(f"{rate:.0f} Hz: {error:.4f} dB off the reference, over {TOLERANCE_DB} dB")
    return error, fit_error


HEADER = """\
// The ECMA-418 weighting section lists, one per table rate: data only.
//
// The 48000 Hz list is the reference design. Every other list was produced by
// tools/design_ecma418_tables.py, which fits a list of the same form (a low
// shelf, 20 peaking sections in ascending centre frequency, a high shelf, each
// an Audio EQ Cookbook section at the list's own rate) to the 48000 Hz list's
// response by bounded nonlinear least squares on log-spaced frequencies from
// 20 Hz to min(0.45 x rate, 20 kHz), starting from the 48000 Hz values and
// keeping every centre frequency below 0.49 x rate. Each list matches the
// reference response within @TOLERANCE@ dB from @LOW@ Hz to @HIGH@ Hz
// (largest deviation per rate noted below). Regenerate with
//     /usr/bin/python3 tools/design_ecma418_tables.py
// rather than editing the numbers by hand.

#include "LoudnessWeightings.h"

// clang-format off
const std::array<ECMA418::SectionList, ECMA418::tableRateCount> ECMA418::sectionLists {{
"""


def format_list(rate, sections, error):
    note = "reference design" if rate == REFERENCE_RATE else f"within {error:.4f} dB of the reference"
    lines = [f"    // {rate:.0f} Hz, {note}", "    {{"]
    for form, f0, gain, q in sections:
        lines.append(f"        {{ ECMA418::{form}, {float(f0)!r}, {float(gain)!r}, {float(q)!r} }},")
    lines.append("    }},")
    return "\n".join(lines)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "modules", "orlek_loudness", "measurement", "ECMA418Tables.cpp")
    output = sys.argv[1] if len(sys.argv) > 1 else default

    blocks = []
    for rate in TABLE_RATES:
        sections = design(rate)
        error, fit_error = check(rate, sections)
        print(f"{rate:8.0f} Hz: {error:.5f} dB max in {CHECK_LOW_HZ:g}-{CHECK_HIGH_HZ:g} Hz, "
              f"{fit_error:.5f} dB over the fitted band", file=sys.stderr)
        blocks.append(format_list(rate, sections, error))

    text = (HEADER.replace("@TOLERANCE@", f"{TOLERANCE_DB:g}").replace("@LOW@", f"{CHECK_LOW_HZ:g}")
            .replace("@HIGH@", f"{CHECK_HIGH_HZ:g}"))
    text += "\n".join(blocks) + "\n}};\n// clang-format on\n"
    with open(output, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
