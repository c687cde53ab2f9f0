"""What the distance-geometry benchmarks' peers share: the bounds files of
the test drivers, the doubled graph of the bounds for scipy's shortest
paths, and the dense triangle smoothing in numpy."""
import numpy as np

NO_UPPER = 1e10


def matrix(path):
    """A bounds file as [row, column]: U(i,j) at [i, j], L(i,j) at [j, i] for i < j."""
    m = np.fromfile(path, "<f4")
    n = int(round(len(m) ** 0.5))
    return m.reshape(n, n).T


def doubled_graph(raw):
    """The graph over the upper copies 0..n-1 and the lower copies n..2n-1 of
    the atoms: v+ to w+ and v- to w- weigh u(v,w), v+ to w- weighs -l(v,w);
    and the number of pairs with an upper bound."""
    from scipy.sparse import coo_matrix
    n = len(raw)
    iu = np.triu_indices(n, 1)
    U, L = raw[iu].astype(float), raw.T[iu].astype(float)
    i, j = iu
    up, lo = U < 9.999999e9, L > 0
    rows = [i[up], j[up], n + i[up], n + j[up], i[lo], j[lo]]
    cols = [j[up], i[up], n + j[up], n + i[up], n + j[lo], n + i[lo]]
    w = [U[up]] * 4 + [-L[lo]] * 2
    g = coo_matrix((np.concatenate(w), (np.concatenate(rows), np.concatenate(cols))), shape=(2 * n, 2 * n))
    return g.tocsr(), int(up.sum())


def floyd_warshall(U, L, block=64):
    """Dense triangle smoothing in double precision of the upper and lower
    bounds U and L (n x n, read on and above the diagonal): through every atom
    k in turn, u(i,j) = min(u(i,j), u(i,k) + u(k,j)) and l(i,j) = max(l(i,j),
    l(i,k) - u(k,j), l(k,j) - u(i,k)). The bounds are symmetric, so only the
    pairs i <= j are kept, in blocks of rows against the columns from the
    block's first on. Returns the smoothed triangles."""
    n = len(U)
    U, L = np.triu(U).astype(float), np.triu(L).astype(float)
    tmp = np.empty((block, n))
    for k in range(n):
        uk = np.concatenate((U[:k, k], U[k, k:]))
        lk = np.concatenate((L[:k, k], L[k, k:]))
        for a in range(0, n, block):
            b = min(a + block, n)
            t, u, lo = tmp[:b - a, a:], U[a:b, a:], L[a:b, a:]
            np.add(uk[a:b, None], uk[None, a:], out=t)
            np.minimum(u, t, out=u)
            np.subtract(lk[a:b, None], uk[None, a:], out=t)
            np.maximum(lo, t, out=lo)
            np.subtract(lk[None, a:], uk[a:b, None], out=t)
            np.maximum(lo, t, out=lo)
    return U, L


def relative_difference(ours, theirs):
    """The largest difference relative to the peer's value (to 1 A below 1 A)."""
    return float((np.abs(ours - theirs) / np.maximum(np.abs(theirs), 1)).max())
