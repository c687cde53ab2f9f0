#pragma once
// The DUPLicate statement: appends copies of the selected atoms under a new
// segment id, residue id or both, with copies of their bonded entries,
// exclusions and groups.
#include "engine/core/types.hpp"

namespace qvx {

// The statement body on caller-owned work arrays indexed from 1 over the
// atoms at entry; flagcopy and old2new also have element 0.
void dupli2(I8* flags, I8* flagcopy, I8* selected, I8* old2new, I8* group);
// Makes the copies of the atoms flagged (flags[i] = 1); a blank segid or
// resid keeps the source atom's.
void dupli3(const I8* flags, I8* flagcopy, I8* selected, I8* old2new, I8* group, const Name4& segid,
            const Name4& resid);

// DUPLicate statement.
void duplic();

}  // namespace qvx
