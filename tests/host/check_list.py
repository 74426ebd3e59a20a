"""The failures a host check collects: each printed as it is found, all of
them reported at the end, so one run shows everything that is wrong."""


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, ok, what):
        if not ok:
            self.failures.append(what)
            print("  FAIL: " + what)
