/*
 * Builds objects from XML elements: the "class" attribute selects a registered creator, and the
 * new object then reads its definition from the same element in Init. CreateChild must put the
 * parent and options on the element before that, because Init runs inside CreateFromNode.
 */
#include "morvex/factory.h"

#include "morvex/errors.h"
#include "morvex/interfaces.h"
#include "morvex/text.h"
#include "morvex/xml.h"

MX_UNIT("UOskanFactory");

namespace morvex {

namespace {
constexpr std::string_view kClassPrefix = "MX.";
}

void TObjectFactory::Register(std::string_view coclass, TCreator creator) {
  std::lock_guard lock(FLock);
  // Registering a name again replaces its creator but keeps its first place in FOrder.
  auto [it, added] = FCreators.insert_or_assign(std::string(coclass), std::move(creator));
  if (added) FOrder.push_back(it->first);
}

TComPtr<IInterface> TObjectFactory::CreateByName(std::string_view coclass) const {
  TCreator creator;
  {
    std::lock_guard lock(FLock);
    auto it = FCreators.find(coclass);
    if (it == FCreators.end()) return {};
    // Copied so that the creator runs after the lock is released and may itself use the factory.
    creator = it->second;
  }
  return creator();
}

TComPtr<IInterface> TObjectFactory::CreateFromNode(IXmlNode* element) const {
  MX_ASSERT(element);
  std::string class_name;
  element->GetAttribute("class", class_name);
  TComPtr<IInterface> obj;
  // "MX.Foo" looks up "Foo"; a name without the prefix fails just like an unregistered one.
  if (class_name.starts_with(kClassPrefix))
    obj = CreateByName(std::string_view(class_name).substr(kClassPrefix.size()));
  if (!obj)
    throw EMorvexError(Format(u8"Неизвестный класс \"%s\" в определении %s"_w,
                              {class_name, XmlForMessage(element)}));
  // If Init throws, `obj` drops its reference during unwinding.
  if (TComPtr<IXMLDefinable> definable = Supports<IXMLDefinable>(obj)) definable->Init(element);
  return obj;
}

std::vector<std::string> TObjectFactory::ClassNames() const {
  std::lock_guard lock(FLock);
  return FOrder;
}

TObjectFactory& OskanFactory() {
  static TObjectFactory* factory = new TObjectFactory;  // lives as long as the module
  return *factory;
}

TComPtr<IInterface> CreateChild(IXmlNode* element, IInterface* parent, const bool* init_field) {
  TParentRef parent_ref(element, "parent-morvex", parent);
  // A null init_field leaves the attribute as it was.
  if (init_field) SetAttr(element, "init-field", *init_field);
  return OskanFactory().CreateFromNode(element);
}

}  // namespace morvex
