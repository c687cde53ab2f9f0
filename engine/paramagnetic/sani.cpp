#include "engine/paramagnetic/sani.hpp"

#include "engine/core/reset.hpp"
#include "engine/paramagnetic/aniso.hpp"

namespace qvx {

AnisoRecords sani_records;

namespace {

AniMember member{.prompt = "SANI>",
                 .name = "SANI",
                 .print_name = "SANI",
                 .reader = "READSANI",
                 .recompile = "Increase MAXSANICLASSES and recompile.",
                 .too_many = "Too many Anisotropy classes.",
                 .full_routine = "SANI>",
                 .full_text = "exceeded allocation for SANI restraints",
                 .more = aniso_more,
                 .value_prompts = aniso_value_prompts,
                 .value_slots = aniso_value_slots,
                 .s = sani_records.x};

// The angular factor of the metal frame with A1 = C1 and A2 = C1 C2, without
// a distance factor, plus the offset: the arccosine is clamped and the
// rhombic term is 0 where v is perpendicular to both in-plane axes.
bool kernel(const Vec3 (&p)[6], const R8* c, bool gradient, R8& calc, Vec3 (&grad)[6]) {
  const Vec3 x = p[ROLE_K] - p[ROLE_I], y = p[ROLE_L] - p[ROLE_I];
  FrameValue fv;
  if (dot(x, x) == 0.0 || dot(y, y) == 0.0) return false;
  if (!metal_frame(p, c[1], c[1] * c[2], 0, gradient, fv)) return false;
  calc = c[0] + fv.value;
  for (int r = 0; r < 6; ++r) grad[r] = fv.grad[r];
  return true;
}

Aniso sani{.x = member,
           .s = sani_records,
           .ncoef = 3,
           .help = "qvx-sanisotropy",
           .routine = "ESANI",
           .heading = {"The following anisotropies have", "delta SANI greater than the cutoff:",
                       "(calc Anis) (obs Anis) (delta Anis)"},
           .rms_symbol = "RESULT",
           .kernel = kernel};

}  // namespace

void saniinit() { aniso_defaults(sani); }
void readsani() { aniso_reader(sani); }
void esani(R8& slot, std::string_view mode) { aniso_energy(sani, slot, mode); }
void printsani(R8 threshold) { aniso_print(sani, threshold); }
bool sani_allocated() { return ani_allocated(member); }
void scrasani() { aniso_erase(sani); }
void sanihp() { ani_free(member); }
void sani_reset() { renew(sani_records); }

}  // namespace qvx
