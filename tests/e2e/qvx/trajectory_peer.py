"""Reading the engine's binary trajectory files in the peer checks: records
of the 4-byte-marker framing, the frames of a file whose atoms are all free,
the frames of any file (atoms stored in the first frame only filled in from
it), and a narrowed copy under the header of 4-byte integers that DCD
readers (MDAnalysis) expect."""
import numpy as np


def records(path):
    """(offset of the data, bytes) of every record; ValueError on bad framing."""
    data = open(path, "rb").read()
    out, at = [], 0
    while at < len(data):
        n = int(np.frombuffer(data, "<i4", 1, at)[0])
        if at + 8 + n > len(data) or int(np.frombuffer(data, "<i4", 1, at + 4 + n)[0]) != n:
            raise ValueError("%s: framing at %d" % (path, at))
        out.append((at + 4, data[at + 4:at + 4 + n]))
        at += 8 + n
    return out


def free_frames(path, natom):
    """Frames (natom x 3) of a file without fixed atoms."""
    xyz = [np.frombuffer(r, "<f4").astype(float) for _, r in records(path)[3:]]
    return np.array([np.column_stack(xyz[k:k + 3]) for k in range(0, len(xyz), 3)]).reshape(-1, natom, 3)


def frames(path, whole_only=False):
    """Frames (natom x 3) of any file: a later frame holds the free atoms of
    the header's list, the others keep their first-frame values. With
    whole_only the records are read up to the first that is cut or missing,
    and only the frames read whole are returned."""
    data = open(path, "rb").read()
    recs, at = [], 0
    while at + 4 <= len(data):
        n = int(np.frombuffer(data, "<i4", 1, at)[0])
        if at + 8 + n > len(data) or int(np.frombuffer(data, "<i4", 1, at + 4 + n)[0]) != n:
            if whole_only:
                break
            raise ValueError("%s: framing at %d" % (path, at))
        recs.append(data[at + 4:at + 4 + n])
        at += 8 + n
    nfixed = int(np.frombuffer(recs[0], "<i8", 1, 68)[0])
    natom = int(np.frombuffer(recs[2], "<i8")[0])
    free, k = np.arange(natom), 3
    if nfixed:
        free, k = np.frombuffer(recs[3], "<i8") - 1, 4
    out = []
    while k + 3 <= len(recs):
        cur = np.zeros((natom, 3)) if not out else out[-1].copy()
        idx = np.arange(natom) if not out else free
        for a in range(3):
            v = np.frombuffer(recs[k + a], "<f4")
            if len(v) != len(idx):
                raise ValueError("%s: frame record of %d values" % (path, len(v)))
            cur[idx, a] = v
        out.append(cur)
        k += 3
    return out


def narrow(src, dst):
    """The same frames under a header of 4-byte integers, as DCD readers expect."""
    recs = records(src)
    i8 = lambda b: np.frombuffer(b, "<i8")
    r1 = recs[0][1]
    istart, nsavc, nfixed = (int(i8(r1[o:o + 8])[0]) for o in (12, 20, 68))
    delta = float(np.frombuffer(r1[76:84], "<f8")[0])
    k = 4 if nfixed else 3
    nset = (len(recs) - k) // 3
    hdr = np.array([nset, istart, nsavc, 0, 0, 0, 0, 0, nfixed], "<i4").tobytes()
    out = [b"CORD" + hdr + np.array([delta], "<f4").tobytes() + np.zeros(9, "<i4").tobytes()
           + np.array([24], "<i4").tobytes()]
    t = recs[1][1]
    out.append(np.array([i8(t[:8])[0]], "<i4").tobytes() + t[8:])
    out.append(np.array([i8(recs[2][1])[0]], "<i4").tobytes())
    if nfixed:
        out.append(i8(recs[3][1]).astype("<i4").tobytes())
    out += [r for _, r in recs[k:]]
    with open(dst, "wb") as f:
        for r in out:
            n = np.array([len(r)], "<i4").tobytes()
            f.write(n + r + n)
    return delta, nsavc
