#!/usr/bin/env python3
"""The notice table of scripts/release-tools/notices.py on link maps it has not seen: the
small maps in link-maps/, in the linker's own format, each naming a few
pieces of the runtime as a build of Quellis.exe might link them.

    notices_test.py [unittest options]

That scripts/release refuses to write a zip for a map refused here, with
the same message, is checked in signed_release_test.py, through the release
itself."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "release-tools"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import notices
import unittest_main

MAPS = os.path.join(HERE, "link-maps")


def read_map(name):
    with open(os.path.join(MAPS, name), encoding="utf-8") as f:
        return f.read()


def refusal(name):
    """The table's message for a map it refuses, or None if it accepts it."""
    try:
        notices.parts_of(read_map(name))
    except notices.UnknownParts as error:
        return str(error)
    return None


class NoticeTable(unittest.TestCase):
    # Catches the table refusing a piece that today's exe links, losing the
    # archive a piece comes from, or taking the project's own objects
    # (../dialog/libquellis_dialog.a and the like) for the runtime's.
    def test_accepts_the_pieces_of_maps_it_knows(self):
        cases = [
            ("todays-pieces.map", {
                notices.MINGW_W64: ["crt2u.o", "libmingw32.a", "libmingwex.a", "libuser32.a"],
                notices.GCC: ["crtbegin.o", "libgcc.a", "libssp.a", "libstdc++.a"],
            }),
            # A libgcc.a member that today's exe does not link.
            ("gcc-runtime-member.map", {notices.GCC: ["crtbegin.o", "crtend.o", "libgcc.a"]}),
        ]
        for name, parts in cases:
            with self.subTest(name):
                self.assertEqual(notices.parts_of(read_map(name)), parts)

    # Catches a GCC runtime library's member shipped with a notice it does
    # not need, or without the exception that lets it go without one.
    def test_a_gcc_runtime_member_goes_under_the_exception_without_a_notice(self):
        text = notices.licence_text(read_map("gcc-runtime-member.map"), "The project's licence.\n", "9.9")
        self.assertIn("== %s ==" % notices.GCC, text)
        self.assertNotIn("== %s ==" % notices.MINGW_W64, text)
        self.assertIn("GCC Runtime Library Exception", " ".join(text.split()))
        self.assertIsNone(notices.PARTS[notices.GCC]["notice"])

    # Catches the table accepting any member of libmingwex.a (which gathers
    # gdtoa and the printf family under other licences), or any archive at
    # all, and a refusal that does not say which pieces it refused.
    def test_refuses_pieces_it_does_not_list_naming_each(self):
        cases = [
            ("unlisted-mingwex-members.map",
             ["libmingwex.a(lib32_libmingwex_a-dmisc.o)", "libmingwex.a(lib32_libmingwex_a-mingw_pformat.o)"],
             ["strnlen.o"]),
            ("unknown-archive.map", ["libwinpthread.a(libwinpthread_la-thread.o)"], ["libmingw32.a"]),
        ]
        for name, refused, accepted in cases:
            with self.subTest(name):
                message = refusal(name)
                self.assertIsNotNone(message, "the table accepts %s" % name)
                for piece in refused:
                    self.assertIn(piece, message)
                for piece in accepted:  # the listed pieces beside them are not blamed
                    self.assertNotIn(piece, message)
                with self.assertRaises(notices.UnknownParts):
                    notices.licence_text(read_map(name), "The project's licence.\n", "9.9")


if __name__ == "__main__":
    unittest_main.main()
