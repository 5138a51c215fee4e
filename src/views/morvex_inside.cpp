// Introspection of the view and the event receiver handed down the chain.
#include "morvex/errors.h"
#include "morvex/text.h"
#include "morvex/xml.h"
#include "views/morvex.h"

// Gives callers access to the view's parts and passes event settings down the chain.
// GetIndexFieldId and GetDbInfo answer false when there is nothing to give, and then leave the out
// parameter untouched. SetEventReceiver and SetOffline store the value here, then repeat it on the
// base view and on the table, so one call on the top view reaches the views beneath it.
MX_UNIT("UMorvex");

namespace morvex {

TComPtr<IInterface> TMorvex::Table() { return FTable; }

TComPtr<IInterface> TMorvex::BaseMorvex() { return FBase; }

int32_t TMorvex::LimCount() { return FLims.Count(); }

TComPtr<IInterface> TMorvex::Lim(int32_t idx) { return FLims[idx]; }

int32_t TMorvex::SortCount() { return FSorts.Count(); }

TComPtr<IInterface> TMorvex::Sort(int32_t idx) { return FSorts[idx]; }

bool TMorvex::GetIndexFieldId(TFieldId fld_id, TComPtr<IInterface>& Index) {
  int32_t pos;
  if (!FIndexes.Find(fld_id, pos)) return false;
  Index = FIndexes.Items(pos).Value;
  return true;
}

bool TMorvex::GetDbInfo(TComPtr<IXmlNode>& dbinfo) {
  if (!FDbInfo) return false;
  dbinfo = FDbInfo;
  return true;
}

TComPtr<IInterface> TMorvex::InitNode() { return FInitNode; }

std::u16string TMorvex::SqlMarkedFieldName() { return Win1251ToWide(FSqlMarkedFieldName); }

void TMorvex::SetEventReceiver(IInterface* Value) {
  FEventReceiver = Value;
  if (FBase) {
    // A base view has to support the interface, while a table that lacks it is simply passed over.
    TComPtr<IMorvexEventSender> base = Supports<IMorvexEventSender>(FBase);
    MX_ASSERT(base);
    base->SetEventReceiver(Value);
  }
  if (TComPtr<IMorvexEventSender> table = Supports<IMorvexEventSender>(FTable))
    table->SetEventReceiver(Value);
}

void TMorvex::SetOffline(uint8_t flag) {
  FOffline = flag;
  if (FBase) {
    TComPtr<IMorvexEventSender> base = Supports<IMorvexEventSender>(FBase);
    MX_ASSERT(base);
    base->SetOffline(flag);
  }
  if (TComPtr<IMorvexEventSender> table = Supports<IMorvexEventSender>(FTable))
    table->SetOffline(flag);
}

}  // namespace morvex
