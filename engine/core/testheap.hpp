#pragma once
// TEST HEAP: allocate and free heap arrays by hand, with the heap's debugging
// lines switched on, to exercise the allocator from a script.
namespace qvx {

// Reads the TESTHP> block (ALLOcate=, FREE (base)= (length)=, HELP) up to END.
void tsthep();

}  // namespace qvx
