"""The analytic test functions of the minimiser cores' peer checks, as their
drivers compute them, and the cases both checks run. Import only after numpy
imported."""
import numpy as np


def rosenbrock(x):
    u, v = x[1:] - x[:-1] ** 2, 1 - x[:-1]
    f = np.sum(100 * u * u + v * v)
    g = np.zeros_like(x)
    g[:-1] += -400 * x[:-1] * u - 2 * v
    g[1:] += 200 * u
    return f, g


def quadratic(a):
    return lambda x: (0.5 * np.sum(a * (x - 1) ** 2), a * (x - 1))


def cases(seed):
    """(name, driver kind, start, parameters, function): Rosenbrock in 2 and
    100 dimensions, quadratics in 30 with condition numbers 10 to 1e4."""
    rng = np.random.default_rng(seed)
    out = [("rosenbrock 2", "rosenbrock", np.array([-1.2, 1.0]), np.zeros(2), rosenbrock),
           ("rosenbrock 100", "rosenbrock", np.full(100, 0.8) + 0.1 * rng.standard_normal(100), np.zeros(100),
            rosenbrock)]
    for cond in (10.0, 1e2, 1e3, 1e4):
        a = np.geomspace(1.0, cond, 30)
        out.append(("quadratic cond %g" % cond, "quadratic", rng.uniform(-3, 3, 30), a, quadratic(a)))
    return out
