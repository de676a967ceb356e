"""unittest's main for the project's Python tests. unittest itself exits 0
when it ran nothing (a renamed class, a -k pattern that matches no test,
every test skipped): here such a run fails.

    sys.path.insert(0, <tests/support>); import unittest_main
    unittest_main.main()                    # the tests of __main__
    unittest_main.main(suite=SUITE)         # a suite built by the caller
"""

import sys
import unittest


def exit_code(result):
    executed = result.testsRun - len(result.skipped)
    if executed == 0:
        print("unittest_main: no test was executed", file=sys.stderr)
        return 1
    return 0 if result.wasSuccessful() else 1


def main(argv=None, suite=None):
    if suite is not None:
        sys.exit(exit_code(unittest.TextTestRunner(verbosity=2).run(suite)))
    program = unittest.main(module="__main__", argv=argv, exit=False, verbosity=2)
    sys.exit(exit_code(program.result))
