"""A space group's operations from gemmi with the identity first, as the
engine's operator tables keep it."""
import gemmi


def key(op):
    w = op.wrap()
    return (tuple(map(tuple, w.rot)), tuple(w.tran))


def operations(sg):
    ops = list(sg.operations())
    ident = key(gemmi.Op("x,y,z"))
    ops.sort(key=lambda o: key(o) != ident)
    return ops
