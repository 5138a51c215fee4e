/*
 * Gives a limit's own pass when it offers one, otherwise a wrapper that forwards each record to
 * the limit's Meets.
 */
#include "reading/limit_pass.h"

namespace morvex {

namespace {

class TMeetsPass final : public TLimitPass {
 public:
  explicit TMeetsPass(IMorvexLimit* lim) : FLim(lim) {}
  bool Meets(TRecId rec_id) override { return FLim->Meets(rec_id); }

 private:
  // Borrowed: the pass takes no reference to the limit.
  IMorvexLimit* FLim;
};

}  // namespace

std::unique_ptr<TLimitPass> BeginLimitPass(IMorvexLimit* lim) {
  if (TComPtr<ILimitPasses> passes = Supports<ILimitPasses>(lim)) return passes->BeginPass();
  return MeetsPass(lim);
}

std::unique_ptr<TLimitPass> MeetsPass(IMorvexLimit* lim) {
  return std::make_unique<TMeetsPass>(lim);
}

}  // namespace morvex
