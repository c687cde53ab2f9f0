/*
 * Turns a 64-bit seed into a repeatable stream of random words and draws bounded integers from it.
 * The constructor fills the state, refill runs the block function on it and steps the counter, and
 * next_word hands the block out word by word. Bounded draws also go through next_word, so the
 * order of calls decides the results.
 */
#include "restraints/chacha.hpp"

namespace vorlane::restraints {

namespace {
constexpr std::uint32_t rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
constexpr std::uint32_t rotr(std::uint32_t v, unsigned n) { return (v >> (n & 31)) | (v << ((32 - n) & 31)); }

void quarter(std::uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
  x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
  x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
  x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
}
}  // namespace

void chacha_block(const std::uint32_t in[16], std::uint32_t out[16], int rounds) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = in[i];
  // Each pass does a column round and a diagonal round, so an odd count is rounded up.
  for (int r = 0; r < rounds; r += 2) {
    quarter(x, 0, 4, 8, 12); quarter(x, 1, 5, 9, 13); quarter(x, 2, 6, 10, 14); quarter(x, 3, 7, 11, 15);
    quarter(x, 0, 5, 10, 15); quarter(x, 1, 6, 11, 12); quarter(x, 2, 7, 8, 13); quarter(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) out[i] = x[i] + in[i];
}

SamplingRng::SamplingRng(std::uint64_t seed) {
  state_[0] = 0x61707865; state_[1] = 0x3320646e; state_[2] = 0x79622d32; state_[3] = 0x6b206574;
  std::uint64_t s = seed;
  for (int i = 0; i < 8; ++i) {
    s = s * 6364136223846793005ULL + 11634580027462260723ULL;
    auto x = static_cast<std::uint32_t>(((s >> 18) ^ s) >> 27);
    state_[4 + i] = rotr(x, static_cast<unsigned>(s >> 59));
  }
  for (int i = 12; i < 16; ++i) state_[i] = 0;  // block counter and stream number
}

void SamplingRng::refill() {
  chacha_block(state_, block_, 12);
  // Words 12 and 13 form one 64-bit block counter, hence the carry.
  if (++state_[12] == 0) ++state_[13];
  next_ = 0;
}

std::uint32_t SamplingRng::next_word() {
  if (next_ == 16) refill();
  return block_[next_++];
}

std::uint32_t SamplingRng::uniform(std::uint32_t j) {
  const std::uint64_t r = static_cast<std::uint64_t>(j) + 1;
  std::uint64_t m = static_cast<std::uint64_t>(next_word()) * r;
  std::uint64_t h = m >> 32, l = m & 0xFFFFFFFFULL;
  // The high half of word * r is the draw. A second word can carry into it only when the low half
  // is within r of overflowing; with j = 2, a low half up to 4294967293 needs none.
  if (l > (1ULL << 32) - r) {
    std::uint64_t y = next_word();
    if (l + ((y * r) >> 32) >= (1ULL << 32)) ++h;
  }
  return static_cast<std::uint32_t>(h);
}

std::pair<std::size_t, std::size_t> SamplingRng::choose_two(std::size_t n) {
  std::size_t t0 = uniform(static_cast<std::uint32_t>(n - 2));
  std::size_t t1 = uniform(static_cast<std::uint32_t>(n - 1));
  // On a collision the first pick becomes n - 1, which the first draw cannot reach: n = 5 with
  // both draws 2 gives {4, 2}. n must be at least 2.
  if (t1 == t0) return {n - 1, t0};
  return {t0, t1};
}

}  // namespace vorlane::restraints
