// A limit's form for one filtering pass of its view: the view asks each limit for it when a
// pass begins and drops it when the pass ends, so that a limit may read its field through a
// reader made for the pass (TFieldReader) instead of through the view for every record.
#pragma once

#include <cstddef>
#include <memory>

#include "morvex/interfaces.h"
#include "reading/field_reader.h"

namespace morvex {

class TLimitPass {
 public:
  virtual ~TLimitPass() = default;
  // Meets of the limit, with its answers and its failures.
  virtual bool Meets(TRecId rec_id) = 0;
  // Asks Meets of the `count` records first, first + 1, ... (consecutive ordinals of one
  // level) in turn and writes those it passes, in order, to `kept`; returns how many. A
  // failure of Meets passes through, with the records before it asked.
  virtual size_t KeepMeeting(TRecId first, int32_t count, TRecId* kept) {
    size_t n = 0;
    for (int32_t i = 0; i < count; ++i)
      if (Meets(first + i)) kept[n++] = first + i;
    return n;
  }
};

// Internal to the library; not part of the type library. Answered by the field limits.
class ILimitPasses : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{C81E4F27-6A0D-4B93-8E5C-3D27B9A1F640}");

  // The limit for one pass; it must not outlive the pass (the views' definitions stay as they
  // are during a pass, not after it).
  virtual std::unique_ptr<TLimitPass> BeginPass() = 0;
};

// The pass of any limit: its own when it answers ILimitPasses, otherwise MeetsPass. `lim`
// must outlive the pass.
std::unique_ptr<TLimitPass> BeginLimitPass(IMorvexLimit* lim);
// The pass that asks the limit's Meets.
std::unique_ptr<TLimitPass> MeetsPass(IMorvexLimit* lim);

// The pass of a field limit of class TLim through a reader of its field with the routes of
// its view: TLim::MeetsIn(reader, rec_id) answers Meets, and for a record whose field the
// reader gives where it lies, TLim::MeetsBytes(reader, rec_id, field bytes) answers the same.
template <class TLim>
class TFieldLimitPass final : public TLimitPass {
 public:
  explicit TFieldLimitPass(TLim& lim)
      : FLim(lim), FField(TFieldReader::WithRoutes(lim.GetMorvex(), lim.FieldId())) {}
  bool Meets(TRecId rec_id) override { return FLim.MeetsIn(FField, rec_id); }
  // Flattened: the limit's test of the bytes is inlined into the loop over the run.
  [[gnu::flatten]] size_t KeepMeeting(TRecId first, int32_t count, TRecId* kept) override {
    size_t n = 0;
    TFieldReader::TRun run;
    if (FField.RunBytes(first, count, run)) {
      for (int32_t i = 0; i < count; ++i, run.Bytes += run.Stride)
        if (FLim.MeetsBytes(FField, first + i, run.Field())) kept[n++] = first + i;
    } else {
      for (int32_t i = 0; i < count; ++i)
        if (FLim.MeetsIn(FField, first + i)) kept[n++] = first + i;
    }
    return n;
  }

 private:
  TLim& FLim;
  TFieldReader FField;
};

}  // namespace morvex
