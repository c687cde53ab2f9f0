#include "fft_test_env.hpp"

namespace {
// Registered once for the whole program, before any test runs.
[[maybe_unused]] const auto* const engine_env =
    ::testing::AddGlobalTestEnvironment(new qvx::fft_test::EngineEnv);
}  // namespace
