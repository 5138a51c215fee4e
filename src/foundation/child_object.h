// TMorvexChildObject: the base of the objects that belong to a view (limits, comparators,
// calculated fields, indexes). Init takes the owning view from the element's "parent-morvex"
// attribute and then calls the class's OwnInit.
#pragma once

#include "morvex/interfaces.h"
#include "morvex/xml.h"

namespace morvex {

class TMorvexChildObject : public TInterfacedObject, public IXMLDefinable {
 public:
  bool QueryInterface(const TGUID& iid, void** obj) override;

  // xml_def must be an IXmlNode (assertion failure otherwise) whose "parent-morvex" names a
  // live view (the factory's message otherwise).
  void Init(IInterface* xml_def) override;

  // The owning view. A plain reference: the view owns its children, never the reverse. An
  // object that no Init gave a view (one made through its class factory and never defined)
  // fails every call that would reach the view, as FailUndefined.
  IMorvex* GetMorvex() const {
    if (!FMorvex) [[unlikely]]
      FailUndefined();
    return FMorvex;
  }

  // Fails with EMorvexError "Объект не определен: его Init не вызывался или завершился ошибкой":
  // the answer of a call that needs what only a successful Init gives.
  [[noreturn]] static void FailUndefined();

 protected:
  // Reads the class's own attributes; an override calls its base class's OwnInit first.
  virtual void OwnInit(IXmlNode* node) { (void)node; }

 private:
  IMorvex* FMorvex = nullptr;
};

}  // namespace morvex
