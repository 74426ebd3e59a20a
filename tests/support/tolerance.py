"""How far the plugin's output may lie from the double-precision closed form
of scripts/crossover_model.py: one rule for every host check that compares
the two.

The plugin computes in single precision: about 2^-20 for a response of unit
size from rounding alone, plus the error of the rounded coefficients, which
grows with rate / cutoff as the poles crowd toward z = 1 (docs/precision.md).
A wrong Q, a missing pre-warp or a sample of offset is off by
1e-3 or more. scale is the size of the response compared: the impulse's
height, or for a long signal its peak times the many rounded products each
output sample sums."""


def against_closed_form(rate, cutoff, scale=1.0):
    """Largest sample error allowed for a response of size scale at the
    rate, with the filters split at cutoff (the lowest cutoff where several
    instances run)."""
    return scale * (2.0 ** -20 + 4e-8 * rate / cutoff)
