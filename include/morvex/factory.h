// The object factory: creates the object that a definition element names in its "class"
// attribute ("MX." followed by a coclass name) and initialises it from the element.
//
// The library registers its classes when it loads. A client adds a class of its own, such as
// a table over its data, by registering a creator before a definition names it:
//   OskanFactory().Register("MyTable", [] { return TComPtr<IInterface>(MakeObj<TMyTable>()); });
// after which <table class="MX.MyTable" .../> makes a TMyTable and calls its
// IXMLDefinable::Init with the element.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "morvex/com.h"
#include "morvex/export.h"

namespace morvex {

class IMorvex;
class IXmlNode;

class MORVEX_API TObjectFactory {
 public:
  using TCreator = std::function<TComPtr<IInterface>()>;

  // Registers `creator` under the coclass name (without "MX."); a second registration of the
  // same name replaces the first. The creator is called on the thread that creates, for every
  // object of the class, and gives a new object (empty: the class cannot be made).
  void Register(std::string_view coclass, TCreator creator);
  // A new, uninitialised object of the coclass; empty for an unknown name.
  TComPtr<IInterface> CreateByName(std::string_view coclass) const;
  // The object of the class that the element's "class" attribute names, initialised from the
  // element when it answers IXMLDefinable. A missing or unknown class fails with
  // "Неизвестный класс \"<class>\" в определении <XML of the element>"; failures of the
  // object's Init pass through.
  TComPtr<IInterface> CreateFromNode(IXmlNode* element) const;
  // The registered coclass names, in registration order.
  std::vector<std::string> ClassNames() const;

 private:
  mutable std::mutex FLock;
  std::map<std::string, TCreator, std::less<>> FCreators;
  std::vector<std::string> FOrder;
};

// The process's one object factory. Its methods may be called from any thread.
MORVEX_API TObjectFactory& OskanFactory();

// The view that a definition element describes (such as <morvex class="MX.Morvex">), made as
// CreateFromNode makes it and failing as it does; an element that makes something else than a
// view fails with "Определение не задаёт представление: <XML of the element>".
MORVEX_API TComPtr<IMorvex> CreateView(IXmlNode* element);
// The view that the root element of the definition file `file_name` (Windows-1251) describes;
// file names in the definition resolve against the file's folder. Fails as LoadDOMDocument
// (morvex/xml.h) with kMaxDefinitionFileSize, as CreateFromNode, and with "Определение в файле
// \"<file>\" не задаёт представление" when the root element makes no view.
MORVEX_API TComPtr<IMorvex> OpenViewFile(std::string_view file_name);

// What a view or a composite limit does to create a child from its element: hands `parent`
// over in "parent-morvex" (removed again whatever happens), writes "init-field" when given,
// and creates the object through the factory.
MORVEX_API TComPtr<IInterface> CreateChild(IXmlNode* element, IInterface* parent,
                                           const bool* init_field = nullptr);

}  // namespace morvex
