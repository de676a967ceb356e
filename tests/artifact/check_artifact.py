#!/usr/bin/env python3
"""Checks the shipped Quellis.exe itself: what kind of program it is, the
resources compiled into it, that it imports nothing Windows XP lacks,
nothing its start does not need, and everything the program cannot work
without, and that it is built hardened (loaded at a random address, data
never run as code, a stack protector with a guard drawn at the entry,
checked string and memory calls).

    check_artifact.py <Quellis.exe> <xp_imports.txt>
    check_artifact.py --hardening <Quellis.exe>

The second form runs only the hardening checks, for the x86_64 twin. The
file is read with pefile (Debian's python3-pefile). The expected values are
written out here, independently of the resource script, so that a resource
compiler reading it wrongly is caught."""

import collections
import os
import re
import struct
import sys
import unittest
import xml.etree.ElementTree as ET

SYSTEM_PYTHON = "/usr/bin/python3"
try:
    import pefile
except ImportError:
    # Another python3 ahead of Debian's on the path, without its packages.
    if sys.executable == SYSTEM_PYTHON or not os.path.exists(SYSTEM_PYTHON):
        raise
    os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON] + sys.argv)

EXE = None
ALLOWED_IMPORTS = None

LANG_ZH_CN = 2052
RT_ICON, RT_DIALOG, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST, RT_DLGINIT = 3, 5, 14, 16, 24, 240


def wide_string(data, at):
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def sz_or_ord(data, at):
    if data[at:at + 2] == b"\xff\xff":
        return struct.unpack_from("<H", data, at + 2)[0], at + 4
    return wide_string(data, at)


def parse_dialog_ex(data):
    version, signature, _, ex_style, style, count, x, y, cx, cy = struct.unpack_from("<HHIIIHhhhh", data, 0)
    assert (version, signature) == (1, 0xFFFF), "not an extended dialog template"
    at = 26
    _, at = sz_or_ord(data, at)  # menu
    _, at = sz_or_ord(data, at)  # class
    caption, at = wide_string(data, at)
    points, _, _, _ = struct.unpack_from("<HHBB", data, at)
    font, at = wide_string(data, at + 6)
    items = []
    for _ in range(count):
        at = (at + 3) & ~3
        _, item_ex_style, item_style, ix, iy, icx, icy, ident = struct.unpack_from("<IIIhhhhI", data, at)
        at += 24
        kind, at = sz_or_ord(data, at)
        text, at = sz_or_ord(data, at)
        extra = struct.unpack_from("<H", data, at)[0]
        at += 2 + extra
        items.append((ident, kind, (ix, iy, icx, icy), item_style, item_ex_style, text))
    return dict(style=style, ex_style=ex_style, position=(x, y, cx, cy), caption=caption, font=(points, font),
                items=items)


WS_POPUP, WS_CHILD, WS_VISIBLE, WS_CAPTION, WS_SYSMENU = 0x80000000, 0x40000000, 0x10000000, 0x00C00000, 0x00080000
WS_VSCROLL, WS_GROUP, WS_TABSTOP = 0x00200000, 0x00020000, 0x00010000
DS_MODALFRAME, DS_SETFONT, DS_FIXEDSYS, WS_EX_APPWINDOW = 0x80, 0x40, 0x08, 0x00040000
BUTTON, STATIC, COMBOBOX = 0x80, 0x82, 0x85
BS_DEFPUSHBUTTON, CBS_DROPDOWNLIST = 0x1, 0x3

PUSH = WS_CHILD | WS_VISIBLE | WS_TABSTOP
LABEL = WS_CHILD | WS_VISIBLE | WS_GROUP
LIST = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST

TEMPLATE_INFO = ("安装前务必退出DOTA2和与DOTA2相关的其他工具！\n\n要卸载，请在STEAM中右击DOTA2， 选择属性->本地文件->验证游戏缓存的完整性"
                 " 即可\n\n若安装过程中提示安装失败，则请验证游戏缓存的完整性后再试安装。\n\nDota2 Tavik补丁 \n作者 Fennimoor")

# id, class, position, style, text: in template (and tab) order
EXPECTED_CONTROLS = [
    (2, BUTTON, (114, 187, 50, 14), PUSH, "取消"),
    (1001, BUTTON, (54, 187, 50, 14), PUSH, "安装"),
    (1008, STATIC, (14, 58, 143, 122), LABEL, TEMPLATE_INFO),
    (1004, COMBOBOX, (72, 13, 85, 111), LIST, ""),
    (1005, COMBOBOX, (72, 37, 85, 118), LIST, ""),
    (1006, STATIC, (14, 14, 31, 8), LABEL, "Language"),
    (1007, STATIC, (14, 38, 56, 8), LABEL, "修改语音"),
]


# (DLL, function) for each call without which the program does not work.
REQUIRED_IMPORTS = [
    ("comctl32.dll", "InitCommonControlsEx"),  # with common controls 6, XP shows no dialog without it
    ("user32.dll", "DialogBoxParamW"),  # the dialog
    ("user32.dll", "SendMessageW"),  # the icons, the lists
    ("user32.dll", "DrawIcon"),  # the icon while minimised
    ("user32.dll", "MessageBoxW"),  # the error boxes
    ("user32.dll", "WinHelpW"),  # F1
    ("kernel32.dll", "GetProcAddress"),  # the restart manager's registration
    ("kernel32.dll", "FindFirstFileW"),  # the presence checks
    ("kernel32.dll", "CreateFileW"),  # the patch
    ("kernel32.dll", "ReadFile"),
    ("kernel32.dll", "WriteFile"),
    # The install script: ShellExecuteW of the system folder's shell32.dll,
    # looked up when Install hands over.
    ("kernel32.dll", "GetSystemDirectoryW"),
    ("kernel32.dll", "LoadLibraryExW"),
]

# DLLs whose loading at start would keep the dialog waiting, and which
# nothing at start needs: the shell (shell32 brings shlwapi and shcore),
# loaded by Install alone; COM; the crypto provider and what it loads. An
# import of any one loads it before the program's first instruction.
NOT_AT_START = ["shell32.dll", "shlwapi.dll", "shcore.dll", "ole32.dll", "oleaut32.dll", "combase.dll", "rpcrt4.dll",
                "crypt32.dll", "bcrypt.dll", "rsaenh.dll"]
# The crypto provider's way in: CryptAcquireContext, CryptGenRandom, ...
CRYPTO_PROVIDER_CALL = re.compile(r"^Crypt")


def imports(pe):
    """{dll name (lower case): [function names, "#ordinal" for those by number]}"""
    result = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        functions = result.setdefault(entry.dll.decode("ascii").lower(), [])
        for function in entry.imports:
            functions.append(function.name.decode("ascii") if function.name else "#%d" % function.ordinal)
    return result


def resources(pe):
    """{(type, name, language): bytes} for numbered resources; a named type or
    name reads "named"."""
    found = {}

    def walk(directory, path):
        for entry in directory.entries:
            key = path + (entry.id if entry.name is None else "named",)
            if hasattr(entry, "directory"):
                walk(entry.directory, key)
            else:
                found[key] = pe.get_data(entry.data.struct.OffsetToData, entry.data.struct.Size)

    walk(pe.DIRECTORY_ENTRY_RESOURCE, ())
    return found


class ImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)


IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_DIRECTORY_ENTRY_BASERELOC = 5
IMAGE_SCN_MEM_EXECUTE = 0x20000000
DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA = 0x0040, 0x0100, 0x0020
# What the program's __stack_chk_fail reports (framework/stack_protector.cpp,
# as libssp's does). Its first instructions load this text's address, which
# is how the function is found without symbols.
STACK_SMASHING_MESSAGE = b"*** stack smashing detected ***"
# How far from __stack_chk_fail the stack protector's own code lies (the
# program's runtime, or libssp's, whose __stack_chk_fail_local calls it too).
LIBSSP_OWN_CODE = 0x200
# What __chk_fail reports: a checked string or memory call found its
# destination too small.
BUFFER_OVERFLOW_MESSAGE = b"*** buffer overflow detected ***"
# Where the code at the entry point must call RtlGenRandom for the guard: in
# its first bytes.
ENTRY_CODE = 0x80
# How far into a checked call (__memcpy_chk, ...) its call to __chk_fail
# lies at most.
CHECKED_CALL_LENGTH = 0x40


def code_calls(pe, message):
    """(entries, callers) for the function that reports message: entries are
    the addresses that may start it, those within 16 bytes before an
    instruction that loads message's address (by absolute address in PE32,
    relative to the next instruction in PE32+); callers maps every target of
    a call instruction (E8 rel32) to its call sites. No entries when the
    message is not in the image."""
    at = pe.__data__.find(message)
    if at == -1:
        return set(), {}
    image_base = pe.OPTIONAL_HEADER.ImageBase
    message_va = image_base + pe.get_rva_from_offset(at)
    code = [(image_base + section.VirtualAddress, section.get_data())
            for section in pe.sections if section.Characteristics & IMAGE_SCN_MEM_EXECUTE]
    referencing = set()
    callers = collections.defaultdict(list)  # target: call sites
    for base, data in code:
        for i in range(len(data) - 4):
            value = struct.unpack_from("<I", data, i)[0]
            next_va = base + i + 4
            if value == message_va & 0xFFFFFFFF or (next_va + value) & 0xFFFFFFFF == message_va & 0xFFFFFFFF:
                referencing.add(base + i)
            if data[i] == 0xE8 and i + 5 <= len(data):
                rel = struct.unpack_from("<i", data, i + 1)[0]
                callers[base + i + 5 + rel].append(base + i)
    return {entry for va in referencing for entry in range(va - 16, va)}, callers


def calls_to_the_reporter_of(pe, message):
    """How many calls lead to the function that reports message, from further
    away than LIBSSP_OWN_CODE: the stack protector's own code may call it
    too. A function compiled with the stack protector calls
    __stack_chk_fail; nothing else does."""
    entries, callers = code_calls(pe, message)
    return max((len([site for site in callers[entry] if abs(site - entry) > LIBSSP_OWN_CODE]) for entry in entries),
               default=0)


def calls_to_the_checks_reporting(pe, message):
    """How many calls lead to the functions that call the reporter of message
    within their first CHECKED_CALL_LENGTH bytes, from outside them. The
    checked string and memory calls (__memcpy_chk, __strcpy_chk, ...) are
    such functions, and code compiled with _FORTIFY_SOURCE calls them where
    it knows the size of the destination; nothing else does."""
    entries, callers = code_calls(pe, message)
    reports = {site for entry in entries for site in callers[entry]}
    checks = {target for target in callers for site in reports if 0 < site - target < CHECKED_CALL_LENGTH}
    return sum(len([site for site in callers[check] if abs(site - check) > CHECKED_CALL_LENGTH]) for check in checks)


def import_slot(pe, dll, function):
    """The address of the import table's slot for dll!function, or None."""
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        if entry.dll.decode("ascii").lower() != dll:
            continue
        for imported in entry.imports:
            if imported.name and imported.name.decode("ascii") == function:
                return imported.address
    return None


def names_slot(code, at, address, slot):
    """Whether the 4 bytes at code[at:], an operand of the instruction that
    ends at address, name the import slot: its absolute address (PE32) or its
    distance from the instruction's end (PE32+)."""
    value = struct.unpack_from("<I", code, at)[0]
    return value == slot & 0xFFFFFFFF or (address + value) & 0xFFFFFFFF == slot & 0xFFFFFFFF


def calls_through(pe, slot, start, length):
    """Whether the code from start (an address) for length bytes calls
    through the import slot: an indirect call through it (FF 15), or a call
    (E8) of the linker's stub that jumps through it (FF 25)."""
    base = pe.OPTIONAL_HEADER.ImageBase
    code = pe.get_data(start - base, length)
    for i in range(len(code) - 5):
        if code[i:i + 2] == b"\xff\x15" and names_slot(code, i + 2, start + i + 6, slot):
            return True
        if code[i] == 0xE8:
            stub = start + i + 5 + struct.unpack_from("<i", code, i + 1)[0]
            jump = pe.get_data(stub - base, 6) if 0 <= stub - base < pe.OPTIONAL_HEADER.SizeOfImage else b""
            if jump[:2] == b"\xff\x25" and names_slot(jump, 2, stub + 6, slot):
                return True
    return False


class Hardening(ImageTest):
    """Checks that hold for the shipped exe and its x86_64 twin alike."""

    def dll_characteristics(self):
        return self.pe.OPTIONAL_HEADER.DllCharacteristics

    # Catches an image that always loads at its preferred address (no ASLR).
    def test_dynamic_base(self):
        self.assertTrue(self.dll_characteristics() & DYNAMIC_BASE, "IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE")

    # Catches an image whose data and stack the system may run as code.
    def test_nx_compatible(self):
        self.assertTrue(self.dll_characteristics() & NX_COMPAT, "IMAGE_DLLCHARACTERISTICS_NX_COMPAT")

    # Catches stripped relocations, which pin the image to its preferred
    # address whatever the dynamic-base flag says.
    def test_relocations_kept(self):
        self.assertFalse(self.pe.FILE_HEADER.Characteristics & IMAGE_FILE_RELOCS_STRIPPED, "IMAGE_FILE_RELOCS_STRIPPED")
        directory = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMAGE_DIRECTORY_ENTRY_BASERELOC]
        self.assertGreater(directory.Size, 0, "base relocation directory")
        self.assertTrue(getattr(self.pe, "DIRECTORY_ENTRY_BASERELOC", None), "base relocation blocks")

    # Catches a 64-bit image limited to addresses below 4 GiB, where ASLR has
    # few places to choose from. A 32-bit image has no addresses above them:
    # the flag on it is a linker's mistake, and its ASLR rests on the dynamic
    # base alone.
    def test_high_entropy_addresses_in_64_bit_alone(self):
        high_entropy = self.dll_characteristics() & HIGH_ENTROPY_VA
        if self.pe.OPTIONAL_HEADER.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS:
            self.assertTrue(high_entropy, "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA")
        else:
            self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE, "a PE32 or PE32+ image")
            self.assertFalse(high_entropy, "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA on a PE32 image")
            self.assertTrue(self.dll_characteristics() & DYNAMIC_BASE, "IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE")

    # Catches a build without the stack protector (the checked string calls
    # alone bring libssp in, but never call __stack_chk_fail), or with its
    # runtime as a DLL that the player does not have.
    def test_stack_protector_in_the_code(self):
        self.assertFalse([dll for dll in imports(self.pe) if dll.startswith("libssp")], "libssp as a DLL")
        self.assertGreater(calls_to_the_reporter_of(self.pe, STACK_SMASHING_MESSAGE), 0, "calls to __stack_chk_fail")

    # Catches a guard that is never drawn, or drawn once protected code may
    # have run with the fixed value it starts with: the program's entry point
    # (not the C runtime's, which runs the static initialisers) calls
    # RtlGenRandom first.
    def test_stack_guard_drawn_at_the_entry_point(self):
        slot = import_slot(self.pe, "advapi32.dll", "SystemFunction036")
        self.assertIsNotNone(slot, "advapi32.dll!SystemFunction036 (RtlGenRandom) imported")
        entry = self.pe.OPTIONAL_HEADER.ImageBase + self.pe.OPTIONAL_HEADER.AddressOfEntryPoint
        self.assertTrue(calls_through(self.pe, slot, entry, ENTRY_CODE), "RtlGenRandom called at the entry point")

    # Catches a DLL that only slows the start coming back into the import
    # table: the shell imported instead of loaded by Install, COM for the
    # restart identifier, the crypto provider for the stack protector's
    # guard (libssp's guard set-up linked again).
    def test_imports_nothing_that_start_does_not_need(self):
        imported = imports(self.pe)
        self.assertEqual([dll for dll in imported if dll in NOT_AT_START], [])
        self.assertEqual([f for f in imported.get("advapi32.dll", []) if CRYPTO_PROVIDER_CALL.match(f)], [])

    # Catches a build without _FORTIFY_SOURCE: it links and runs all the
    # same, but its string and memory calls no longer check the size of
    # their destination.
    def test_checked_string_and_memory_calls_in_the_code(self):
        self.assertGreater(calls_to_the_checks_reporting(self.pe, BUFFER_OVERFLOW_MESSAGE), 0,
                           "calls to __memcpy_chk and the other checked calls")


# The sources of the fault-injection build, which name every setting that
# only that build reads.
TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
TEST_SETTING = re.compile(rb"QUELLIS_[A-Z0-9_]+")
QUOTED_INCLUDE = re.compile(rb'#include "([^"]+)"')


def test_only_settings():
    """The settings the fault-injection build reads: those its sources in
    tests/faults name, and those of the headers they take from tests/support
    (on its include path). The test programs' own settings (the GoogleTest
    main's) are not the program's and stay out."""
    faults = os.path.join(TESTS, "faults")
    sources = [os.path.join(faults, name) for name in sorted(os.listdir(faults))]
    names = set()
    for path in sources:
        with open(path, "rb") as f:
            text = f.read()
        names.update(TEST_SETTING.findall(text))
        for included in QUOTED_INCLUDE.findall(text):
            header = os.path.join(TESTS, "support", included.decode())
            if os.path.isfile(header):
                with open(header, "rb") as f:
                    names.update(TEST_SETTING.findall(f.read()))
    return sorted(names)


def named_settings(path, names):
    """The names that the file holds, in 8-bit or UTF-16 text."""
    with open(path, "rb") as f:
        data = f.read()
    return [name for name in names if name in data or name.decode().encode("utf-16-le") in data]


class ShippedArtifact(ImageTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.resources = resources(cls.pe)

    # Catches a build whose bytes change with the time it was made, so that
    # nobody could rebuild a release and compare it.
    def test_header_time_is_zero(self):
        self.assertEqual(self.pe.FILE_HEADER.TimeDateStamp, 0)

    # Catches a test build (fault injection, call recording, test hooks)
    # taken for the program: the shipped exe does not even name a test-only
    # setting. The fault-injection build beside it, where there is one, shows
    # that the check sees them.
    def test_names_no_test_only_setting(self):
        names = test_only_settings()
        self.assertTrue(names, "test-only settings in the fault-injection build's sources")
        self.assertEqual(named_settings(EXE, names), [])
        fault_build = os.path.join(os.path.dirname(EXE), "fault-injection", os.path.basename(EXE))
        if os.path.exists(fault_build):
            self.assertEqual(named_settings(fault_build, names), names)

    def resource(self, kind, name):
        self.assertIn((kind, name, LANG_ZH_CN), self.resources, "resource %d/%d in language 2052" % (kind, name))
        return self.resources[(kind, name, LANG_ZH_CN)]

    # Catches a 64-bit, console or too-new-for-XP build being shipped.
    def test_is_a_32_bit_gui_program_for_windows_xp(self):
        header = self.pe.OPTIONAL_HEADER
        self.assertEqual(self.pe.FILE_HEADER.Machine, 0x14C, "i386")
        self.assertEqual(header.Magic, 0x10B, "PE32")
        self.assertEqual(header.Subsystem, 2, "Windows GUI")
        self.assertEqual((header.MajorSubsystemVersion, header.MinorSubsystemVersion), (5, 1))
        self.assertEqual((header.MajorOperatingSystemVersion, header.MinorOperatingSystemVersion), (5, 1))

    # Catches an import that stops the program from starting on XP.
    def test_imports_only_what_windows_xp_has(self):
        for dll, functions in imports(self.pe).items():
            self.assertIn(dll, ALLOWED_IMPORTS, "DLL %s" % dll)
            for function in functions:
                self.assertIn(function, ALLOWED_IMPORTS[dll], "%s!%s" % (dll, function))

    # Catches a call the program cannot work without that is gone from the
    # build, which links and runs all the same (Wine, for one, shows the
    # dialog without InitCommonControlsEx).
    def test_imports_what_the_program_cannot_work_without(self):
        imported = imports(self.pe)
        for dll, function in REQUIRED_IMPORTS:
            self.assertIn(function, imported.get(dll, []), "%s!%s" % (dll, function))

    # Catches a template that differs from the designed dialog in size,
    # styles, font, caption, or any control's place, kind, style or text.
    def test_dialog_template(self):
        dialog = parse_dialog_ex(self.resource(RT_DIALOG, 102))
        self.assertEqual(dialog["position"], (0, 0, 171, 213))
        self.assertEqual(dialog["style"], WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS)
        self.assertFalse(dialog["style"] & WS_SYSMENU)
        self.assertEqual(dialog["ex_style"], WS_EX_APPWINDOW)
        self.assertEqual(dialog["caption"], "Quellis")
        self.assertEqual(dialog["font"], (9, "MS Shell Dlg"))
        got = [(ident, kind, position, style, text) for ident, kind, position, style, _, text in dialog["items"]]
        self.assertEqual(got, EXPECTED_CONTROLS)
        self.assertNotIn(1, [item[0] for item in dialog["items"]], "no IDOK control")
        for item in dialog["items"]:
            if item[1] == BUTTON:
                self.assertFalse(item[3] & BS_DEFPUSHBUTTON, "no default push button")

    # Catches the language items stored in another encoding or layout.
    def test_dialog_init_data_holds_the_language_items_in_code_page_936(self):
        expected = b""
        for text in ("English", "简体中文"):
            item = text.encode("gbk") + b"\0"
            expected += struct.pack("<HHI", 1004, 0x403, len(item)) + item
        expected += b"\0\0"
        self.assertEqual(self.resource(RT_DLGINIT, 102), expected)

    # Catches an icon of another size or depth.
    def test_icon_is_one_256_pixel_32_bit_image(self):
        group = self.resource(RT_GROUP_ICON, 128)
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual((kind, count), (1, 1))
        width, height, _, _, _, bits, _, image_id = struct.unpack_from("<BBBBHHIH", group, 6)
        self.assertEqual((width, height, bits), (0, 0, 32))  # 0 stands for 256
        header = struct.unpack_from("<IiiHH", self.resource(RT_ICON, image_id), 0)
        self.assertEqual(header, (40, 256, 512, 1, 32))

    # Catches a wrong version number, file type or language.
    def test_version_block(self):
        data = self.resource(RT_VERSION, 1)
        fixed = data.index(struct.pack("<I", 0xFEEF04BD))
        _, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", data, fixed)
        version = (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF)
        self.assertEqual(version, (1, 4, 0, 0))
        self.assertEqual((product_ms, product_ls), (file_ms, file_ls))
        self.assertEqual(struct.unpack_from("<I", data, fixed + 36)[0], 1, "VFT_APP")
        self.assertIn("080404b0".encode("utf-16-le"), data)
        translation = data.index("Translation".encode("utf-16-le"))
        self.assertIn(struct.pack("<HH", 0x804, 1200), data[translation:])

    # Catches a manifest without visual styles, with elevation, or not
    # DPI aware.
    def test_manifest(self):
        manifest = ET.fromstring(self.resource(RT_MANIFEST, 1))
        ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
              "ws": "http://schemas.microsoft.com/SMI/2005/WindowsSettings"}
        identity = manifest.find("v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", ns)
        self.assertEqual(identity.get("name"), "Microsoft.Windows.Common-Controls")
        self.assertEqual(identity.get("version"), "6.0.0.0")
        self.assertEqual(identity.get("processorArchitecture"), "x86")
        level = manifest.find("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", ns)
        self.assertEqual((level.get("level"), level.get("uiAccess")), ("asInvoker", "false"))
        dpi = manifest.find("v3:application/v3:windowsSettings/ws:dpiAware", ns)
        self.assertEqual(dpi.text, "true")


def read_allowed(path):
    allowed = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if words:
                allowed.setdefault(words[0].lower(), set()).update(words[1:])
    return allowed


if __name__ == "__main__":
    if sys.argv[1] == "--hardening":
        EXE, checks = sys.argv[2], [Hardening]
    else:
        EXE, ALLOWED_IMPORTS, checks = sys.argv[1], read_allowed(sys.argv[2]), [ShippedArtifact, Hardening]
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    import unittest_main
    unittest_main.main(suite=unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(c) for c in checks))
