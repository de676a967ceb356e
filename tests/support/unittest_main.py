"""unittest's main for the project's Python tests. unittest itself exits 0
when it ran nothing (a renamed class, a -k pattern that matches no test,
every test skipped): here such a run fails.

Every skipped case is named at the end, one line each, as GoogleTest's main
names its own (tests/support/gtest_main.cpp), and counted:
    [ SKIPPED  ] case Class.test_name: its reason
The project's Python tests run on the rig alone, so a skip fails the run
unless tests/expected-skips.txt allows the case's skip on the rig.

With QUELLIS_TEST_REPORTS (the folder of a stage's reports) and
QUELLIS_REPORT (the entry's name), as the project's GoogleTest main takes
them (tests/support/gtest_main.cpp; scripts/test-tools/ctest_stage.py reads
them), the run's cases go to FOLDER/NAME.xml in the shape of GoogleTest's
XML report when the run reaches its end.

    sys.path.insert(0, <tests/support>); import unittest_main
    unittest_main.main()                    # the tests of __main__
    unittest_main.main(suite=SUITE)         # a suite built by the caller
"""

import os
import sys
import time
import unittest
from xml.etree import ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "test-tools"))
import test_tables  # noqa: E402


def case_name(test):
    """Class.test_name, as tests/expected-skips.txt names a Python case."""
    return f"{type(test).__name__}.{test.id().rpartition('.')[2]}"


class Result(unittest.TextTestResult):
    """unittest's result, with each case's outcome and time kept for the report."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.cases = []  # (Class.test_name, outcome, seconds, message)
        self._started = None

    def startTest(self, test):
        self._started = time.monotonic()
        super().startTest(test)

    def _record(self, test, outcome, message=""):
        seconds = time.monotonic() - self._started if self._started else 0.0
        name = case_name(test) if isinstance(test, unittest.TestCase) else str(test)
        self.cases = [c for c in self.cases if c[0] != name] + [(name, outcome, seconds, message)]

    def addSuccess(self, test):
        super().addSuccess(test)
        self._record(test, "passed")

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        self._record(test, "skipped", reason)

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._record(test, "failed", self.failures[-1][1])

    def addError(self, test, err):
        super().addError(test, err)
        self._record(test, "failed", self.errors[-1][1])

    def addExpectedFailure(self, test, err):
        super().addExpectedFailure(test, err)
        self._record(test, "passed")

    def addUnexpectedSuccess(self, test):
        super().addUnexpectedSuccess(test)
        self._record(test, "failed", "it passed, and was expected to fail")

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self._record(test, "failed", (self.failures + self.errors)[-1][1])


def write_report(path, result):
    """The cases in the shape of GoogleTest's XML report."""
    root = ElementTree.Element("testsuites", name="AllTests", tests=str(len(result.cases)))
    suites = {}
    for name, outcome, seconds, message in result.cases:
        classname, _, test = name.partition(".")
        if classname not in suites:
            suites[classname] = ElementTree.SubElement(root, "testsuite", name=classname)
        case = ElementTree.SubElement(suites[classname], "testcase", name=test, classname=classname, status="run",
                                      result="skipped" if outcome == "skipped" else "completed",
                                      time=f"{seconds:.3f}")
        if outcome == "failed":
            ElementTree.SubElement(case, "failure", message=message)
        elif outcome == "skipped":
            ElementTree.SubElement(case, "skipped", message=message)
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    ElementTree.ElementTree(root).write(path, encoding="utf-8", xml_declaration=True)


def exit_code(result):
    allowed = test_tables.expected_skips(where="rig")
    skipped = [(case_name(test), reason) for test, reason in result.skipped]
    for name, reason in skipped:
        print(f"[ SKIPPED  ] case {name}: {reason}", file=sys.stderr)
    unexpected = [name for name, _ in skipped if name not in allowed]
    if skipped:
        print(f"unittest_main: {len(skipped)} of {result.testsRun} cases skipped", file=sys.stderr)
    for name in unexpected:
        print(f"unittest_main: case {name} was skipped, and {test_tables.EXPECTED_SKIPS} does not allow its skip on "
              "the rig", file=sys.stderr)
    folder, name = os.environ.get("QUELLIS_TEST_REPORTS"), os.environ.get("QUELLIS_REPORT")
    if folder and name:
        write_report(os.path.join(folder, f"{name}.xml"), result)
    if result.testsRun - len(result.skipped) == 0:
        print("unittest_main: no test was executed", file=sys.stderr)
        return 1
    return 0 if result.wasSuccessful() and not unexpected else 1


def main(argv=None, suite=None):
    runner = unittest.TextTestRunner(verbosity=2, resultclass=Result)
    if suite is not None:
        sys.exit(exit_code(runner.run(suite)))
    program = unittest.main(module="__main__", argv=argv, exit=False, testRunner=runner)
    sys.exit(exit_code(program.result))
