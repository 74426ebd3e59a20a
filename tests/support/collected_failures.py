"""The failures a check collects: each printed as it is found, all of them
counted at the end, so one run shows everything that is wrong. Every Python
check of the suites collects its failures here."""


class Checks:
    def __init__(self):
        self.failures = []
        self.passed = 0

    def expect(self, ok, what):
        """Records what as a failure unless ok; returns ok."""
        if ok:
            self.passed += 1
        else:
            self.failures.append(what)
            print("  FAIL: " + what)
        return ok

    def fail(self, what):
        self.expect(False, what)

    def exit_status(self, summary=""):
        """Prints the verdict (and the summary, if any); 1 when anything
        failed."""
        verdict = "%d failed" % len(self.failures) if self.failures else "ok"
        if self.passed:
            verdict += ", %d checks passed" % self.passed
        print(verdict + summary)
        return 1 if self.failures else 0
