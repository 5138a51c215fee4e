// The client's side of remote tables in tests: opening one from its definition, and a
// receiver that records the notices it sends.
#pragma once

#include <cstdint>
#include <vector>

#include "morvex/interfaces.h"
#include "support/remote_protocol.h"

namespace morvex::testing {

// The table that `def` defines, created and initialised through the object factory.
TComPtr<IMorvexTable> OpenRemoteTable(const TRemoteDefinition& def);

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
