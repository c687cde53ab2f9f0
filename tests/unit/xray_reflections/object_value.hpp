#pragma once
// The value of a reciprocal-space object at one reflection (from 0), for the
// tests that run XRAY blocks and look at what they stored.
#include "engine/core/heap.hpp"
#include "engine/xray/core/database.hpp"
#include "engine/xray/core/objects.hpp"

namespace xray_test {

template <class T>
T value(const char* name, qvx::I8 i) {
  return qvx::hp<T>(qvx::ixcryst.obj_heap[qvx::find_object(name) - 1])[i];
}

}  // namespace xray_test
