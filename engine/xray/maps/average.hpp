#pragma once
// AVERage inside XRAY: in-place NCS averaging of a real-space object over
// groups (each copy an operator and an optional keyed mask), with the copies'
// correlations published as $AV_CORR_OP_<g> and $AV_CORR, and MANIpulate,
// which moves a mask (and a map carried along) by an operator about a centre.

namespace qvx {

void xmaver();

}  // namespace qvx
