#!/usr/bin/env python3
"""Writes zq/base/UnicodeCategories.cpp: the general category of every code point, as runs.

The table is a sorted array of 32-bit words, one per run of code points that share a general
category: the run's first code point in bits 8-28 and the category's index (the order of
ZQ::Unicode::Category in zq/base/Unicode.h) in bits 0-7. A run lasts until the next word's
first code point; the last one reaches U+10FFFF.

The data is the Unicode Character Database that Python's unicodedata module carries, so the
file names the version it was made from. Run from anywhere:

    python3 tools/unicode/make_categories.py
"""
import os
import unicodedata

# The order of ZQ::Unicode::Category.
CATEGORIES = [
    "Lu", "Ll", "Lt", "Lm", "Lo",
    "Mn", "Mc", "Me",
    "Nd", "Nl", "No",
    "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po",
    "Sm", "Sc", "Sk", "So",
    "Zs", "Zl", "Zp",
    "Cc", "Cf", "Cs", "Co", "Cn",
]


def runs():
    previous = None
    for code in range(0x110000):
        category = unicodedata.category(chr(code))
        if category != previous:
            yield code, CATEGORIES.index(category)
            previous = category


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    words = [(start << 8) | index for start, index in runs()]
    lines = [
        "// UnicodeCategories.cpp: the general category of every code point, in runs (see",
        "// Unicode.h). Made by tools/unicode/make_categories.py from the Unicode Character",
        f"// Database {unicodedata.unidata_version}; run the script again instead of editing this file.",
        '#include "zq/base/Unicode.h"',
        "",
        "namespace ZQ::Unicode::detail {",
        "",
        f'extern const char kCategoryVersion[] = "{unicodedata.unidata_version}";',
        f"extern const uint32_t kCategoryRunCount = {len(words)};",
        "extern const uint32_t kCategoryRuns[] = {",
    ]
    for i in range(0, len(words), 8):
        lines.append("    " + " ".join(f"0x{w:08X}," for w in words[i:i + 8]))
    lines += ["};", "", "}  // namespace ZQ::Unicode::detail", ""]
    path = os.path.join(root, "zq", "base", "UnicodeCategories.cpp")
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write("\n".join(lines))
    print(f"{path}: {len(words)} runs, Unicode {unicodedata.unidata_version}")


if __name__ == "__main__":
    main()
