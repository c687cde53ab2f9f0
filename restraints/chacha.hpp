#pragma once
#include <cstdint>
#include <utility>

namespace vorlane::restraints {

// The ChaCha block function with the given number of rounds.
void chacha_block(const std::uint32_t in[16], std::uint32_t out[16], int rounds);

// The seeded sampling generator: a ChaCha12 keystream keyed by eight PCG32
// outputs of the seed, read as little-endian 32-bit words.
class SamplingRng {
 public:
  explicit SamplingRng(std::uint64_t seed);
  std::uint32_t next_word();
  std::uint32_t uniform(std::uint32_t j);  // 0..j inclusive
  std::pair<std::size_t, std::size_t> choose_two(std::size_t n);
  const std::uint32_t* key() const { return state_ + 4; }

 private:
  void refill();
  std::uint32_t state_[16];
  std::uint32_t block_[16];
  int next_ = 16;
};

}  // namespace vorlane::restraints
