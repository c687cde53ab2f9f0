// The planners' wisdom: the one qvx is built with holds every plan of the
// start-up self-test, wisdom taken back gives the plans of the planner it came
// from, and wisdom the library refuses leaves the planners as they were.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/xray/core/fft.hpp"
#include "engine/xray/core/fft_selftest.hpp"

namespace qvx {
extern const FftWisdom startup_wisdom;

namespace {

// A planner's wisdom as a set of lines: export order follows its hash table.
std::set<std::string> lines(bool single) {
  std::set<std::string> out;
  std::istringstream in(fft_wisdom(single));
  for (std::string l; std::getline(in, l);) out.insert(l);
  return out;
}

void forget_all() {
  fftw_forget_wisdom();
  fftwf_forget_wisdom();
}

std::string described(fftw_plan p) {
  char* s = fftw_sprint_plan(p);
  std::string out = s;
  std::free(s);
  fftw_destroy_plan(p);
  return out;
}
std::string described(fftwf_plan p) {
  char* s = fftwf_sprint_plan(p);
  std::string out = s;
  std::free(s);
  fftwf_destroy_plan(p);
  return out;
}

// The layer's kinds of plan: 1-D single complex in place and half-complex to
// real, 3-D double complex in place in a padded box.
struct Arrays {
  fftwf_complex* c = fftwf_alloc_complex(2048);
  float* r = fftwf_alloc_real(2048);
  fftw_complex* box = fftw_alloc_complex(65 * 64 * 60);
  ~Arrays() {
    fftwf_free(c);
    fftwf_free(r);
    fftw_free(box);
  }
};

std::vector<std::string> plans(Arrays& a, const std::vector<int>& lengths, const std::vector<int>& cube) {
  std::vector<std::string> out;
  for (int n : lengths) {
    out.push_back(described(fftwf_plan_dft_1d(n, a.c, a.c, FFTW_BACKWARD, FFTW_ESTIMATE)));
    out.push_back(described(fftwf_plan_r2r_1d(n, a.r, reinterpret_cast<float*>(a.c), FFTW_HC2R, FFTW_ESTIMATE)));
  }
  const int n[3] = {cube[2], cube[1], cube[0]}, embed[3] = {cube[2], cube[1], cube[0] + 1};
  out.push_back(described(
      fftw_plan_many_dft(3, n, 1, a.box, embed, 1, 0, a.box, embed, 1, 0, FFTW_BACKWARD, FFTW_ESTIMATE)));
  return out;
}

TEST(FftWisdom, StartupWisdomHoldsEveryPlanOfTheSelfTest) {
  forget_all();
  ASSERT_TRUE(import_fft_wisdom(startup_wisdom));
  const auto dp = lines(false), sp = lines(true);
  testing::internal::CaptureStdout();
  vfyfft();
  testing::internal::GetCapturedStdout();
  // A plan searched for would have left its solutions beside the others.
  EXPECT_EQ(lines(false), dp);
  EXPECT_EQ(lines(true), sp);
}

TEST(FftWisdom, TakenBackGivesThePlansOfThePlannerItCameFrom) {
  Arrays a;
  forget_all();
  plans(a, {18, 24, 72, 144, 270}, {12, 15, 10});
  const std::string dp = fft_wisdom(false), sp = fft_wisdom(true);
  // Longer transforms whose plans reuse the solutions found above.
  const std::vector<int> lengths{360, 432, 720, 1080, 2048}, cube{64, 60, 48};
  const auto searched = plans(a, lengths, cube);
  forget_all();
  ASSERT_TRUE(import_fft_wisdom({dp.c_str(), sp.c_str()}));
  EXPECT_EQ(plans(a, lengths, cube), searched);
}

TEST(FftWisdom, RefusedWisdomLeavesThePlannersAsTheyWere) {
  forget_all();
  ASSERT_TRUE(import_fft_wisdom(startup_wisdom));
  const std::string dp = startup_wisdom.double_precision, sp = startup_wisdom.single_precision;
  // The first number after the version is the signature of the solver set.
  std::string other_solvers = sp;
  const std::size_t sig = other_solvers.find("#x") + 2;
  other_solvers[sig] = other_solvers[sig] == '0' ? '1' : '0';
  const auto before_dp = lines(false), before_sp = lines(true);
  const struct {
    const char* what;
    FftWisdom wisdom;
  } cases[] = {
      {"another solver set", {dp.c_str(), other_solvers.c_str()}},
      {"each precision's wisdom given to the other", {sp.c_str(), dp.c_str()}},
      {"no wisdom at all", {"", "(not wisdom)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(import_fft_wisdom(c.wisdom));
    EXPECT_EQ(lines(false), before_dp);
    EXPECT_EQ(lines(true), before_sp);
  }
}

}  // namespace
}  // namespace qvx
