#!/usr/bin/env python3
"""The signed release, made as a maintainer makes it, with no network and no
real key: a throwaway root and a code-signing certificate under it, its key
once in a password-protected file and once on a SoftHSM2 token. Checks that
the signed exe verifies against that root, that one changed byte breaks it,
that without its signature it is the tested exe, that it is byte for byte
what osslsigncode's attach-signature writes for the same signature, that
anyone reproduces the signed zip from the published signature alone, that
its licence file holds every notice the exe needs, and that every refusal
leaves no zip and never shows the password or PIN: among them a link map
whose pieces the notice table lacks, and a stand-in signer that misbehaves.
A key that cannot sign is refused before anything is built.

Only the release built and signed as a maintainer makes it and the two
reproductions from a published signature build the exe; the other releases
sign and package the tested exe as given (scripts/release --exe), which is
what those builds give, byte for byte.

    signed_release_test.py <tested Quellis.exe> <folder for the signed exe> [unittest options]

The tested exe's build folder holds the linker's map of it (Quellis.map,
beside bin/). The signed exe is left in the folder given, for the 32-bit
Windows tests to run."""

import concurrent.futures
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

PROJECT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RELEASE = os.path.join(PROJECT, "scripts", "release")
LINK_MAPS = os.path.join(PROJECT, "tests", "release", "link-maps")
sys.path.insert(0, os.path.join(PROJECT, "scripts", "release-tools"))
import notices
SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so"
PASSWORD = "pw-7fz3QkRw"  # distinctive, so that any echo of it is found
PIN = "918273"
TOKEN_KEY = "pkcs11:token=quellis-test;object=signing"
TESTED_EXE = None
TESTED_MAP = None
SIGNED_EXE_FOLDER = None


def debian_notice(package):
    """The notice of a package's files as its Debian copyright file gives it
    (the stanza "Files: *"): its copyright and its licence's text."""
    with open("/usr/share/doc/%s/copyright" % package, encoding="utf-8") as f:
        stanza = f.read().split("\nFiles: *\n", 1)[1].split("\n\n", 1)[0]
    holders = re.search(r"^Copyright: (.*)$", stanza, re.M).group(1)
    licence = stanza.split("\nLicense: ", 1)[1].split("\n", 1)[1]  # the lines after the licence's name
    return "Copyright (c) %s\n\n%s" % (holders, "\n".join("" if line == " ." else line[1:]
                                                         for line in licence.split("\n")))


# What Quellis-LICENSE.txt says of each part others wrote: the reason it
# carries a notice or needs none, and the notice (None: none needed). Written
# out here, and the notice taken from the licence's own source, so that a
# text changed or left out in scripts/release-tools/notices.py is caught.
EXPECTED_NOTICES = {
    "MinGW-w64 runtime": (
        "Its licence, the Zope Public License 2.1, asks a binary distribution to reproduce the copyright notice, "
        "the conditions and the disclaimer below. (Its start-up code is in the public domain and needs none.)",
        debian_notice("mingw-w64-common")),
    "GCC runtime libraries": (
        "GNU GPL 3 with the GCC Runtime Library Exception 3.1, which lets a program compiled with GCC carry these "
        "libraries under terms of its own choice: no notice is needed. They are named here so that a reader knows "
        "what is inside.",
        None),
}

# osslsigncode for one test: the real one, run as the release calls it, with
# one misbehaviour before or after it.
STAND_IN_SIGNER = """#!/usr/bin/env python3
import os, subprocess, sys
arguments = sys.argv[1:]
value = lambda option: arguments[arguments.index(option) + 1]
{before}
code = subprocess.run([{real!r}] + arguments).returncode
{after}
sys.exit(code)
"""


def run(*command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


def openssl(*arguments):
    result = run("openssl", *arguments)
    assert result.returncode == 0, result.stdout


class Keys:
    """A root, a code-signing certificate under it with its key in a
    password-protected file and on a token, and a certificate of another key."""

    def __init__(self, folder):
        self.folder = folder
        path = lambda name: os.path.join(folder, name)
        self.root, self.cert, self.key, self.other_cert = path("root.pem"), path("signer.pem"), path("signer.key"), \
            path("other.pem")
        self.password_file, self.pin_file = path("password"), path("pin")
        with open(self.password_file, "w") as f:
            f.write(PASSWORD + "\n")
        with open(self.pin_file, "w") as f:
            f.write(PIN + "\n")
        with open(path("signer.ext"), "w") as f:
            f.write("basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("root.key"), "-out", self.root,
                "-days", "30", "-subj", "/CN=Quellis test root", "-addext", "basicConstraints=critical,CA:true",
                "-addext", "keyUsage=critical,keyCertSign")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", path("signer.plain.key"), "-out", path("signer.csr"),
                "-subj", "/CN=Quellis test signer")
        openssl("x509", "-req", "-in", path("signer.csr"), "-CA", self.root, "-CAkey", path("root.key"),
                "-CAcreateserial", "-days", "30", "-extfile", path("signer.ext"), "-out", self.cert)
        openssl("pkey", "-in", path("signer.plain.key"), "-aes256", "-passout", "file:" + self.password_file,
                "-out", self.key)
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("other.key"), "-out", self.other_cert,
                "-days", "30", "-subj", "/CN=Quellis test other")
        # The same key on a SoftHSM2 token of this run's own.
        os.mkdir(path("tokens"))
        self.softhsm_conf = path("softhsm2.conf")
        with open(self.softhsm_conf, "w") as f:
            f.write("directories.tokendir = %s\nobjectstore.backend = file\n" % path("tokens"))
        os.environ["SOFTHSM2_CONF"] = self.softhsm_conf
        openssl("pkcs8", "-topk8", "-nocrypt", "-in", path("signer.plain.key"), "-out", path("signer.p8"))
        for command in (["--init-token", "--free", "--label", "quellis-test", "--so-pin", "12345678", "--pin", PIN],
                        ["--import", path("signer.p8"), "--token", "quellis-test", "--label", "signing", "--id", "01",
                         "--pin", PIN]):
            result = run("softhsm2-util", *command)
            assert result.returncode == 0, result.stdout
        os.remove(path("signer.plain.key"))
        os.remove(path("signer.p8"))
        # A time stamp authority under the same root.
        with open(path("tsa.ext"), "w") as f:
            f.write("basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\n"
                    "extendedKeyUsage=critical,timeStamping\n")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", path("tsa.key"), "-out", path("tsa.csr"),
                "-subj", "/CN=Quellis test time stamps")
        openssl("x509", "-req", "-in", path("tsa.csr"), "-CA", self.root, "-CAkey", path("root.key"),
                "-CAcreateserial", "-days", "30", "-extfile", path("tsa.ext"), "-out", path("tsa.pem"))
        self.tsa_config = path("tsa.cnf")
        with open(path("tsa.serial"), "w") as f:
            f.write("01\n")
        with open(self.tsa_config, "w") as f:
            f.write("[tsa]\ndefault_tsa = here\n[here]\nserial = %s\nsigner_cert = %s\nsigner_key = %s\n"
                    "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\n"
                    "ess_cert_id_alg = sha256\n" % (path("tsa.serial"), path("tsa.pem"), path("tsa.key")))

    def file_signing(self):
        return ["--sign-cert", self.cert, "--sign-key", self.key, "--password-file", self.password_file]

    def token_signing(self):
        return ["--sign-cert", self.cert, "--sign-key", TOKEN_KEY, "--pkcs11-module", SOFTHSM_MODULE,
                "--password-file", self.pin_file]


class TimeStampServer:
    """An RFC 3161 time stamp server on loopback, answered by openssl ts."""

    def __init__(self, config):
        class Answer(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                with tempfile.TemporaryDirectory() as folder:
                    query, reply = os.path.join(folder, "query"), os.path.join(folder, "reply")
                    with open(query, "wb") as f:
                        f.write(self.rfile.read(int(self.headers["Content-Length"])))
                    made = run("openssl", "ts", "-reply", "-config", config, "-queryfile", query, "-out", reply)
                    body = b""
                    if made.returncode == 0:
                        with open(reply, "rb") as f:
                            body = f.read()
                self.send_response(200 if body else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *_):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Answer)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def release(out, *arguments, env=None, jobs=1):
    return run(RELEASE, "--working-tree", "--out", out, "--jobs", str(jobs), *arguments, env=env)


def releases(calls):
    """Runs release(out, *arguments, env=env) for each (out, arguments, env),
    side by side; the builds among them share QUELLIS_JOBS (default the
    machine's cores). The results, in the order of the calls."""
    jobs = int(os.environ.get("QUELLIS_JOBS") or len(os.sched_getaffinity(0)))
    each = max(1, jobs // max(1, len(calls)))
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        return list(pool.map(lambda call: release(call[0], *call[1], env=call[2], jobs=each), calls))


def given_exe():
    """The tested exe, released as it is instead of built anew."""
    return ["--exe", TESTED_EXE]


def with_stand_in(folder, name, script):
    """An environment whose PATH finds the script as the program name first."""
    os.makedirs(os.path.join(folder, "bin"))
    stand_in = os.path.join(folder, "bin", name)
    with open(stand_in, "w") as f:
        f.write(script)
    os.chmod(stand_in, 0o755)
    return dict(os.environ, PATH=os.path.dirname(stand_in) + os.pathsep + os.environ["PATH"])


def link_map(name):
    return os.path.join(LINK_MAPS, name)


def refusal_of(name):
    """The notice table's refusal of a link map, as the release shows it."""
    with open(link_map(name), encoding="utf-8") as f:
        try:
            notices.parts_of(f.read())
        except notices.UnknownParts as error:
            return "release: %s" % error
    raise AssertionError("the notice table accepts %s" % name)


def first_difference(one, other):
    return next((at for at, (a, b) in enumerate(zip(one, other)) if a != b), min(len(one), len(other)))


def only(folder, suffix):
    found = [name for name in os.listdir(folder) if name.endswith(suffix)]
    assert len(found) == 1, "%s in %s: %s" % (suffix, folder, os.listdir(folder))
    return os.path.join(folder, found[0])


def unpacked(zip_path, into):
    with zipfile.ZipFile(zip_path) as archive:
        archive.extractall(into)
    return into


def copy_with_a_code_byte_changed(exe, copy):
    with open(exe, "rb") as f:
        data = bytearray(f.read())
    data[0x2000] ^= 0x01  # inside the code section
    with open(copy, "wb") as f:
        f.write(data)


def verify(exe, root):
    return run("osslsigncode", "verify", "-CAfile", root, "-in", exe)


class SignedRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quellis-signed-release.")
        os.mkdir(os.path.join(cls.work, "keys"))
        cls.keys = Keys(os.path.join(cls.work, "keys"))
        cls.time_stamps = TimeStampServer(cls.keys.tsa_config)
        cls.made = {}
        kinds = (("file", cls.keys.file_signing()), ("token", cls.keys.token_signing()),
                 ("time-stamped", cls.keys.file_signing() + ["--timestamp", cls.time_stamps.url]))
        results = releases([(os.path.join(cls.work, name), given_exe() + signing, None) for name, signing in kinds])
        for (name, _), result in zip(kinds, results):
            out = os.path.join(cls.work, name)
            assert result.returncode == 0, result.stdout
            cls.made[name] = (result, out, unpacked(only(out, ".zip"), os.path.join(cls.work, name + "-unpacked")))
        shutil.rmtree(SIGNED_EXE_FOLDER, ignore_errors=True)
        os.makedirs(SIGNED_EXE_FOLDER)
        shutil.copy(os.path.join(cls.made["file"][2], "Quellis.exe"), SIGNED_EXE_FOLDER)
        cls.built = None

    @classmethod
    def fresh_builds(cls):
        """The releases that build the exe, side by side, once for every test
        that takes them: signed with the key in its file as a maintainer signs,
        and the file's and the token's signed zips made again elsewhere from
        their published signatures alone. name: (result, out)."""
        if cls.built is None:
            calls = {"built and signed": cls.keys.file_signing()}
            for name in ("file", "token"):
                calls["reproduced from the %s signature" % name] = ["--signature", only(cls.made[name][1], ".exe.sig")]
            outs = {name: os.path.join(cls.work, "fresh", name.replace(" ", "-"), "elsewhere") for name in calls}
            results = releases([(outs[name], arguments, None) for name, arguments in calls.items()])
            cls.built = {name: (result, outs[name]) for name, result in zip(calls, results)}
        return cls.built

    @classmethod
    def tearDownClass(cls):
        cls.time_stamps.stop()
        shutil.rmtree(cls.work)

    # Catches an exe signed with the wrong digest or program name, a
    # signature not Windows' kind, or a zip whose SHA256SUMS lists the
    # unsigned exe.
    def test_signed_from_a_file_and_from_a_token_verifies_against_the_root(self):
        for name in ("file", "token"):
            with self.subTest(name):
                result, out, files = self.made[name]
                self.assertNotIn(PASSWORD, result.stdout)
                self.assertNotIn(PIN, result.stdout)
                checked = verify(os.path.join(files, "Quellis.exe"), self.keys.root)
                self.assertEqual(checked.returncode, 0, checked.stdout)
                self.assertIn("Message digest algorithm  : SHA256", checked.stdout)
                self.assertIn("Text description: Quellis", checked.stdout)
                self.assertIn("Subject: /CN=Quellis test signer", checked.stdout)
                self.assertEqual(sorted(os.listdir(files)),
                                 ["Quellis-LICENSE.txt", "Quellis-README.txt", "Quellis.exe", "SHA256SUMS"])
                sums = run("sha256sum", "--strict", "-c", "SHA256SUMS", cwd=files)
                self.assertEqual(sums.returncode, 0, sums.stdout)
                self.assertEqual(sums.stdout.count(": OK"), 3, sums.stdout)
                with open(only(out, ".exe.sig")) as f:
                    self.assertTrue(f.read().startswith("-----BEGIN PKCS7-----\n"))

    # Catches a time stamp asked for and not added, or not from that server.
    def test_time_stamped_by_the_server_asked_for(self):
        checked = run("osslsigncode", "verify", "-CAfile", self.keys.root, "-TSA-CAfile", self.keys.root, "-in",
                      os.path.join(self.made["time-stamped"][2], "Quellis.exe"))
        self.assertEqual(checked.returncode, 0, checked.stdout)
        # Verified against the test root, under which only this run's server signs time stamps.
        self.assertIn("Timestamp Server Signature verification: ok", checked.stdout)
        plain = verify(os.path.join(self.made["file"][2], "Quellis.exe"), self.keys.root)
        self.assertIn("Timestamp is not available", plain.stdout)

    # Catches a signature that does not cover the exe's code.
    def test_one_changed_byte_fails_verification(self):
        signed = os.path.join(self.work, "changed.exe")
        copy_with_a_code_byte_changed(os.path.join(self.made["file"][2], "Quellis.exe"), signed)
        checked = verify(signed, self.keys.root)
        self.assertNotEqual(checked.returncode, 0, checked.stdout)
        self.assertIn("MISMATCH", checked.stdout)

    # Catches a release built and signed in one run whose exe is not the
    # tested exe signed, or whose other files differ from those of the tested
    # exe released as given.
    def test_built_and_signed_in_one_run_it_is_the_tested_exe_signed(self):
        result, out = self.fresh_builds()["built and signed"]
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertNotIn(PASSWORD, result.stdout)
        files = unpacked(only(out, ".zip"), os.path.join(self.work, "built-unpacked"))
        checked = verify(os.path.join(files, "Quellis.exe"), self.keys.root)
        self.assertEqual(checked.returncode, 0, checked.stdout)
        stripped = os.path.join(self.work, "built-stripped.exe")
        removed = run("osslsigncode", "remove-signature", "-in", os.path.join(files, "Quellis.exe"), "-out", stripped)
        self.assertEqual(removed.returncode, 0, removed.stdout)
        with open(stripped, "rb") as f, open(TESTED_EXE, "rb") as tested:
            self.assertTrue(f.read() == tested.read(), "the built exe without its signature is not the tested exe")
        for name in ("Quellis-LICENSE.txt", "Quellis-README.txt"):
            with open(os.path.join(files, name), "rb") as f, open(os.path.join(self.made["file"][2], name), "rb") as given:
                self.assertTrue(f.read() == given.read(), "%s differs from the given exe's release" % name)

    # Catches a shipped exe that differs from the tested one anywhere but in
    # what signing adds.
    def test_without_its_signature_it_is_the_tested_exe(self):
        stripped = os.path.join(self.work, "stripped.exe")
        result = run("osslsigncode", "remove-signature", "-in", os.path.join(self.made["file"][2], "Quellis.exe"),
                     "-out", stripped)
        self.assertEqual(result.returncode, 0, result.stdout)
        with open(stripped, "rb") as f, open(TESTED_EXE, "rb") as tested:
            self.assertTrue(f.read() == tested.read(), "the signed exe without its signature is not the tested exe")

    # Catches a signed exe that differs from what the standard tool writes
    # for the same signature: the header's checksum left as it was before the
    # signature came, another padding, or another certificate-table entry.
    def test_the_signed_exe_is_what_osslsigncode_attach_signature_writes(self):
        for name in ("file", "token", "time-stamped"):
            with self.subTest(name):
                _, out, files = self.made[name]
                attached = os.path.join(self.work, "attached-%s.exe" % name)
                result = run("osslsigncode", "attach-signature", "-sigin", only(out, ".exe.sig"), "-in", TESTED_EXE,
                             "-out", attached, "-CAfile", self.keys.root, "-TSA-CAfile", self.keys.root)
                self.assertEqual(result.returncode, 0, result.stdout)
                with open(attached, "rb") as f, open(os.path.join(files, "Quellis.exe"), "rb") as released:
                    expected, got = f.read(), released.read()
                self.assertTrue(got == expected, "the released exe (%d bytes) differs from osslsigncode's (%d bytes) "
                                "from byte %d on" % (len(got), len(expected), first_difference(got, expected)))

    # Catches a notice left out of Quellis-LICENSE.txt or changed from its
    # licence's text, a linked part without its section or its reason, the
    # project's licence missing, or a file that Notepad on Windows XP garbles.
    def test_the_licence_file_holds_every_notice_the_linked_parts_need(self):
        with open(os.path.join(self.made["file"][2], "Quellis-LICENSE.txt"), "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"), "a byte order mark")
        self.assertIsNone(re.search(rb"(?<!\r)\n", data), "CRLF line ends only")
        text = data[3:].decode("utf-8").replace("\r\n", "\n")
        with open(TESTED_MAP, encoding="utf-8", errors="replace") as f:
            parts = notices.parts_of(f.read())  # of the tested exe, which is the released one
        self.assertEqual(sorted(parts), sorted(EXPECTED_NOTICES), "the parts linked, each written out here")
        headings = re.findall(r"^== (.+) ==$", text, re.M)
        self.assertEqual(headings, ["Quellis"] + sorted(parts))
        bodies = dict(zip(headings, (body.strip("\n") for body in re.split(r"^== .+ ==$", text, flags=re.M)[1:])))
        with open(os.path.join(PROJECT, "LICENSE"), encoding="utf-8") as f:
            self.assertEqual(bodies["Quellis"], f.read().strip("\n"))
        for part, names in parts.items():
            with self.subTest(part):
                reason, notice = EXPECTED_NOTICES[part]
                paragraphs = bodies[part].split("\n\n", 2)
                self.assertEqual(" ".join(paragraphs[0].split()), "In Quellis.exe: %s." % ", ".join(names))
                self.assertEqual(" ".join(paragraphs[1].split()), reason)
                self.assertEqual(paragraphs[2:], [notice] if notice else [])

    # Catches a signed zip that only the key's holder can rebuild.
    def test_the_signed_zip_is_reproduced_from_the_published_signature_alone(self):
        for name in ("file", "token"):
            with self.subTest(name):
                result, out = self.fresh_builds()["reproduced from the %s signature" % name]
                self.assertEqual(result.returncode, 0, result.stdout)
                with open(only(out, ".zip"), "rb") as f, open(only(self.made[name][1], ".zip"), "rb") as signer:
                    self.assertTrue(f.read() == signer.read(), "the reproduced zip differs from the signer's")
                self.assertEqual(os.listdir(out), [os.path.basename(only(out, ".zip"))])

    def refused(self, kind, cases, env=None):
        """Runs the releases of cases (name, arguments, reason) side by side,
        each into a folder holding an earlier run's zip; checks that each
        fails, says why, shows no password or PIN and leaves nothing there."""
        outs = [os.path.join(self.work, kind, name.replace(" ", "-")) for name, _, _ in cases]
        for out in outs:
            os.makedirs(out)
            shutil.copy(only(self.made["file"][1], ".zip"), out)  # an earlier run's
        results = releases([(out, arguments, env) for out, (_, arguments, _) in zip(outs, cases)])
        for (name, arguments, reason), out, result in zip(cases, outs, results):
            with self.subTest(name):
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn(reason, result.stdout)
                for secret in (PASSWORD, PIN, "000000"):  # the right ones, and the wrong PIN given
                    self.assertNotIn(secret, result.stdout)
                self.assertEqual(os.listdir(out), [])

    # Catches a key that cannot sign refused only after the build (or not at
    # all), a refusal that still leaves a zip (or one of an earlier run),
    # that shows the password or PIN, or that does not say why. These
    # releases build, as a maintainer's does: a stand-in cmake, first on
    # their PATH, notes any call and fails it.
    def test_a_key_that_cannot_sign_is_refused_before_the_build(self):
        keys, work = self.keys, self.work
        wrong_password, wrong_pin = os.path.join(work, "wrong-password"), os.path.join(work, "wrong-pin")
        with open(wrong_password, "w") as f:
            f.write("not-" + PASSWORD)
        with open(wrong_pin, "w") as f:
            f.write("000000")
        file_signing, token_signing = keys.file_signing(), keys.token_signing()
        cases = [
            ("wrong password", file_signing[:-1] + [wrong_password], "does not open with the password or PIN in"),
            ("wrong PIN", token_signing[:-1] + [wrong_pin], "does not open with the password or PIN in"),
            ("no password for an encrypted key", file_signing[:-2], "does not open with no password"),
            ("missing key", ["--sign-cert", keys.cert, "--sign-key", os.path.join(work, "none.key")],
             "does not exist"),
            ("missing certificate", ["--sign-cert", os.path.join(work, "none.pem")] + file_signing[2:],
             "does not exist"),
            ("a certificate that is none", ["--sign-cert", keys.softhsm_conf] + file_signing[2:],
             "is not a PEM certificate"),
            ("certificate of another key", ["--sign-cert", keys.other_cert] + file_signing[2:],
             "is not the key of the certificate"),
            ("token key of another certificate", ["--sign-cert", keys.other_cert] + token_signing[2:],
             "is not the key of the certificate"),
        ]
        calls = os.path.join(work, "cmake-calls")
        no_build = with_stand_in(os.path.join(work, "no-build"), "cmake",
                                 "#!/bin/sh\necho \"$@\" >>%s\nexit 1\n" % calls)
        self.refused("refused-before-the-build", cases, env=no_build)
        self.assertFalse(os.path.exists(calls), "a refused release ran cmake first")

    # Catches a signature or a link map that is not refused, or whose refusal
    # still leaves a zip, shows the password or PIN, or does not say why.
    def test_refusals_leave_no_zip_and_never_show_the_password(self):
        other_build = os.path.join(self.work, "other-build.sig")
        self.signature_of_another_build(other_build)
        damaged = os.path.join(self.work, "damaged.sig")
        self.damaged_signature(only(self.made["file"][1], ".exe.sig"), damaged)
        without_map = os.path.join(self.work, "without-map", "bin", "Quellis.exe")
        os.makedirs(os.path.dirname(without_map))
        shutil.copy(TESTED_EXE, without_map)
        cases = [
            ("signature of another build", ["--signature", other_build], "does not belong to this build"),
            ("damaged signature", ["--signature", damaged], "seal does not hold"),
            ("time stamp server that does not answer",
             self.keys.file_signing() + ["--timestamp", "http://127.0.0.1:9/"], "signing failed"),
            ("libmingwex.a members the notice table does not list",
             ["--link-map", link_map("unlisted-mingwex-members.map")], refusal_of("unlisted-mingwex-members.map")),
            ("an archive the notice table does not know", ["--link-map", link_map("unknown-archive.map")],
             refusal_of("unknown-archive.map")),
            ("an exe without its linker's map", ["--exe", without_map], "linker's map of the exe"),
        ]
        self.refused("refused", [(name, given_exe() + arguments, reason) for name, arguments, reason in cases])

    # Catches a release that takes the signer's word: its password or PIN
    # shown unmasked, a time stamp asked for and missing, or a signed exe
    # that is missing or cut short though the signer exited 0.
    def test_what_the_signer_gives_back_is_checked(self):
        file_signing, token_signing = self.keys.file_signing(), self.keys.token_signing()
        time_stamped = file_signing + ["--timestamp", self.time_stamps.url]
        shows_its_password = ('sys.stderr.write("cannot read the key with %s" % open(value("-readpass")).read()); '
                              'code = 1')
        leaves_out_the_time_stamp = 'at = arguments.index("-ts"); del arguments[at:at + 2]'
        cases = [
            # name, signing options, what the stand-in does before and after the real one, reason, shown
            ("shows the password", file_signing, "", shows_its_password, "signing failed",
             "cannot read the key with ****"),
            ("shows the PIN", token_signing, "", shows_its_password, "signing failed",
             "cannot read the key with ****"),
            ("leaves out the time stamp asked for", time_stamped, leaves_out_the_time_stamp, "",
             "holds no time stamp, though one was asked for", None),
            ("exits 0 without a signed exe", file_signing, "", 'os.remove(value("-out")); code = 0',
             "reported success but wrote no signed exe", None),
            ("cuts its signed exe short in the signature", file_signing, "",
             'os.truncate(value("-out"), os.path.getsize(value("-out")) - 100)', "cut short or damaged", None),
            ("cuts its signed exe short before the signature", file_signing, "",
             'os.truncate(value("-out"), os.path.getsize(value("-out")) // 2)', "cut short or damaged", None),
        ]
        real = shutil.which("osslsigncode")
        calls = []
        for name, signing, before, after, reason, shown in cases:
            folder = os.path.join(self.work, "stand-in", name.replace(" ", "-"))
            env = with_stand_in(folder, "osslsigncode", STAND_IN_SIGNER.format(before=before, after=after, real=real))
            out = os.path.join(folder, "out")
            os.makedirs(out)
            shutil.copy(only(self.made["file"][1], ".zip"), out)  # an earlier run's
            calls.append((out, given_exe() + signing, env))
        for (name, signing, before, after, reason, shown), (out, _, _), result in zip(cases, calls, releases(calls)):
            with self.subTest(name):
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn(reason, result.stdout)
                if shown:
                    self.assertIn(shown, result.stdout)
                for secret in (PASSWORD, PIN):
                    self.assertNotIn(secret, result.stdout)
                self.assertEqual(os.listdir(out), [])

    def signature_of_another_build(self, path):
        """A valid signature of the same key over an exe one byte different."""
        other, signed = os.path.join(self.work, "other.exe"), os.path.join(self.work, "other-signed.exe")
        copy_with_a_code_byte_changed(TESTED_EXE, other)
        for command in (["sign", "-certs", self.keys.cert, "-key", self.keys.key, "-readpass", self.keys.password_file,
                         "-h", "sha256", "-n", "Quellis", "-in", other, "-out", signed],
                        ["extract-signature", "-pem", "-in", signed, "-out", path]):
            result = run("osslsigncode", *command, stdin=subprocess.DEVNULL)
            self.assertEqual(result.returncode, 0, result.stdout)

    @staticmethod
    def damaged_signature(published, path):
        """The published signature with one byte of its signer's seal changed
        (the seal is the signature's last bytes), its digest untouched."""
        result = run("openssl", "pkcs7", "-in", published, "-outform", "DER", "-out", path + ".der")
        assert result.returncode == 0, result.stdout
        with open(path + ".der", "rb") as f:
            data = bytearray(f.read())
        data[-10] ^= 0x01
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    TESTED_EXE, SIGNED_EXE_FOLDER = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    TESTED_MAP = os.path.join(os.path.dirname(os.path.dirname(TESTED_EXE)), "Quellis.map")  # the linker writes it there
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    import unittest_main
    unittest_main.main(argv=sys.argv[:1] + sys.argv[3:])  # unittest's own options after the two
