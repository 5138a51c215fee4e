// The client's side of remote tables in tests: opening one from its definition, reading its
// values as text, and a receiver that records the notices it sends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "morvex/interfaces.h"
#include "support/remote_protocol.h"

namespace morvex::testing {

// The table that `def` defines, created and initialised through the object factory.
TComPtr<IMorvexTable> OpenRemoteTable(const TRemoteDefinition& def);

// The Windows-1251 bytes of a UTF-8 text, as remote tables and their servers exchange texts.
std::string W(const char8_t* utf8);

// The value of field `fld_idx` in the record at position `rec_idx` as text; "<none>" when the
// table gives none.
std::string FieldText(IMorvexTable* table, int32_t rec_idx, int32_t fld_idx);

// Records the codes it is notified of.
class TNoticeRecorder final : public TInterfacedObject, public IMorvexEventReceiver {
 public:
  bool QueryInterface(const TGUID& iid, void** obj) override {
    return QueryAs<IMorvexEventReceiver>(this, iid, obj) ||
           TInterfacedObject::QueryInterface(iid, obj);
  }
  void Notify(uint8_t code) override { Codes.push_back(code); }

  std::vector<int> Codes;
};

}  // namespace morvex::testing
