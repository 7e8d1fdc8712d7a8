"""Reads plc-test's JUnit XML of the hand-written test module with Debian's junitparser, as a CI
system reads it, and checks every testcase: its suite, name, class, time in virtual seconds and
failure. Prints "ok" when all is as expected, else what is not.

    /usr/bin/python3 junit_check.py results.xml
"""
import sys

from junitparser import Failure, JUnitXml

EXPECTED = [
    # name, time in virtual seconds, failure type or None, failure message
    ("TEST_COUNTS_FIFTY", 1.0, None, None),
    ("TEST_LAMP_AFTER_TEN_MINUTES", 600.02, None, None),
    ("TEST_DISABLED_COUNTS_NOTHING", 0.02, None, None),
    ("TEST_COUNT_WRONG", 1.0, "ASSERT_EQ", "a second counts a hundred: expected 100, actual 50"),
    ("TEST_LOOP_FAILS", 0.02, "ASSERT_TRUE",
     "every index is negative: expected TRUE, actual FALSE"),
    ("TEST_NEVER_DONE", 60.0, "time limit",
     "did not end within its time limit of T#1m (no TEST_DONE)"),
    ("TEST_VALUES_DIFFER", 0.04, "ASSERT_EQ",
     "the quote is kept: expected 'it$'s', actual 'its'"),
    ("TEST_NOT_NEAR", 0.02, "ASSERT_NEAR",
     "within a hundredth: expected 1.5 within 0.01, actual 1.625"),
]


def main(path):
    problems = []
    xml = JUnitXml.fromfile(path)
    suites = list(xml)
    if [suite.name for suite in suites] != ["counter_test.st"]:
        problems.append("suites: %r" % [suite.name for suite in suites])
    cases = [case for suite in suites for case in suite]
    if len(cases) != len(EXPECTED):
        problems.append("%d testcases, not %d" % (len(cases), len(EXPECTED)))
    for case, (name, time, kind, message) in zip(cases, EXPECTED):
        if case.name != name or case.classname != "counter_test":
            problems.append("testcase %s of %s, not %s" % (case.name, case.classname, name))
        if abs(case.time - time) > 1e-6:
            problems.append("%s: time %r, not %r" % (name, case.time, time))
        failures = [r for r in case.result if isinstance(r, Failure)]
        if kind is None:
            if failures or not case.is_passed:
                problems.append("%s: not passed" % name)
            continue
        if len(failures) != 1:
            problems.append("%s: %d failures" % (name, len(failures)))
            continue
        failure = failures[0]
        if failure.type != kind or failure.message != message:
            problems.append("%s: failure %r %r" % (name, failure.type, failure.message))
        if not failure.text or not failure.text.startswith("counter_test.st:"):
            problems.append("%s: failure text %r" % (name, failure.text))
    suite = suites[0] if suites else None
    if suite is not None and (suite.tests != 8 or suite.failures != 5 or suite.errors != 0):
        problems.append("suite counts: %d tests, %d failures, %d errors"
                        % (suite.tests, suite.failures, suite.errors))
    print("\n".join(problems) if problems else "ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
