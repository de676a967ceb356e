#!/usr/bin/env python3
"""The licences that travel with Quellis.exe: the project's own and the
notice of every part of the exe that others wrote. The exe links the
MinGW-w64 runtime and GCC's runtime libraries statically; which of their
pieces it holds is read from the linker's map, never guessed, and a piece
that the table below does not know fails the release, so that nothing is
shipped without the notice its licence asks for.

    scripts/release-tools/notices.py <Quellis.map>    lists the parts the map names, or
                                        fails naming those the table lacks
                                        (a test of the shipped build)

scripts/release writes licence_text() into the zip as Quellis-LICENSE.txt."""

import fnmatch
import os
import re
import sys
import textwrap

# The parts others wrote, with the reason why each carries its notice or
# needs none. Sources: Debian's copyright files of mingw-w64-common and of
# gcc-mingw-w64-base.
MINGW_W64 = "MinGW-w64 runtime"
GCC = "GCC runtime libraries"
PARTS = {
    MINGW_W64: {
        "why": "Its licence, the Zope Public License 2.1, asks a binary distribution to reproduce the copyright "
               "notice, the conditions and the disclaimer below. (Its start-up code is in the public domain and "
               "needs none.)",
        "notice": """Copyright (c) 2009-2016 the mingw-w64 project

Redistribution and use in source and binary forms, with or without
modification, are permitted provided that the following conditions
are met:

   1. Redistributions in source code must retain the accompanying
      copyright notice, this list of conditions, and the following
      disclaimer.
   2. Redistributions in binary form must reproduce the accompanying
      copyright notice, this list of conditions, and the following
      disclaimer in the documentation and/or other materials provided
      with the distribution.
   3. Names of the copyright holders must not be used to endorse or
      promote products derived from this software without prior
      written permission from the copyright holders.
   4. The right to distribute this software or to use it for any
      purpose does not give you the right to use Servicemarks (sm) or
      Trademarks (tm) of the copyright holders.  Use of them is
      covered by separate agreement with the copyright holders.
   5. If any files are modified, you must cause the modified files to
      carry prominent notices stating that you changed the files and
      the date of any change.

Disclaimer

THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS ``AS IS'' AND ANY
EXPRESSED OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE
IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR
PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDERS BE
LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR
CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF
SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR
BUSINESS INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY,
WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE
OR OTHERWISE) ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE,
EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.""",
    },
    GCC: {
        "why": "GNU GPL 3 with the GCC Runtime Library Exception 3.1, which lets a program compiled with GCC "
               "carry these libraries under terms of its own choice: no notice is needed. They are named here so "
               "that a reader knows what is inside.",
        "notice": None,
    },
}

# What the map may name, as "archive(member)" or an object file, and the
# part it belongs to. The MinGW-w64 archives that gather code under other
# licences (libmingwex.a holds gdtoa and the printf family, under Lucent's and
# others' terms) are listed member by member.
LINKED = [
    ("crt2u.o", MINGW_W64),
    ("crt2.o", MINGW_W64),
    ("libmingw32.a(*)", MINGW_W64),
    ("libmingwex.a(*-mingw_matherr.o)", MINGW_W64),
    ("libmingwex.a(*-strnlen.o)", MINGW_W64),
    ("libmsvcrt.a(*)", MINGW_W64),
    ("libmoldname.a(*)", MINGW_W64),
    ("libadvapi32.a(*)", MINGW_W64),
    ("libcomctl32.a(*)", MINGW_W64),
    ("libgdi32.a(*)", MINGW_W64),
    ("libkernel32.a(*)", MINGW_W64),
    ("libole32.a(*)", MINGW_W64),
    ("libshell32.a(*)", MINGW_W64),
    ("libuser32.a(*)", MINGW_W64),
    ("crtbegin.o", GCC),
    ("crtend.o", GCC),
    ("libgcc.a(*)", GCC),
    ("libgcc_eh.a(*)", GCC),
    ("libstdc++.a(*)", GCC),
    ("libssp.a(*)", GCC),
    ("libssp_nonshared.a(*)", GCC),
]


class UnknownParts(Exception):
    pass


def linked_pieces(map_text):
    """Every object the linker took from outside the project's build: the
    archive members it included and the object files it loaded, by file
    name. The project's own objects come by relative paths."""
    pieces = set()
    included = map_text.split("Archive member included to satisfy reference by file (symbol)", 1)
    if len(included) == 2:
        section = re.split(r"^(?:Discarded input sections|Memory Configuration|Allocating common symbols)",
                           included[1], maxsplit=1, flags=re.M)[0]
        for path, member in re.findall(r"^(/\S+?)\(([^)\s]+)\)\s*$", section, re.M):
            pieces.add("%s(%s)" % (os.path.basename(path), member))
    for path in re.findall(r"^LOAD (/\S+\.o)$", map_text, re.M):
        pieces.add(os.path.basename(path))
    if not pieces:
        raise UnknownParts("the linker's map names no runtime part at all: it is not a map of Quellis.exe")
    return pieces


def parts_of(map_text):
    """{part: sorted archives and objects of it}; raises UnknownParts for
    pieces the table lacks."""
    found, unknown = {}, []
    for piece in sorted(linked_pieces(map_text)):
        part = next((part for pattern, part in LINKED if fnmatch.fnmatchcase(piece, pattern)), None)
        if part is None:
            unknown.append(piece)
            continue
        found.setdefault(part, set()).add(piece.split("(")[0])
    if unknown:
        raise UnknownParts("Quellis.exe links pieces with no licence notice in scripts/release-tools/notices.py: %s; "
                           "find their licence (Debian's copyright file of the package they come from) and add "
                           "them to the table" % ", ".join(unknown))
    return {part: sorted(names) for part, names in found.items()}


def licence_text(map_text, project_licence, version):
    """Quellis-LICENSE.txt, with LF line ends."""
    sections = ["Quellis %s: licences" % version, "",
                "Quellis.exe holds the program's own code and, linked in, parts of the runtime it was built",
                "with. The program's licence comes first, then each of those parts.", "",
                "== Quellis ==", "", project_licence.strip("\n"), ""]
    for part, names in sorted(parts_of(map_text).items()):
        sections += ["== %s ==" % part, "", textwrap.fill("In Quellis.exe: %s." % ", ".join(names), 76), "",
                     textwrap.fill(PARTS[part]["why"], 76), ""]
        if PARTS[part]["notice"]:
            sections += [PARTS[part]["notice"], ""]
    return "\n".join(sections)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        for part, names in sorted(parts_of(open(sys.argv[1], encoding="utf-8", errors="replace").read()).items()):
            print("%s: %s" % (part, ", ".join(names)))
    except UnknownParts as error:
        sys.exit("notices: %s" % error)
