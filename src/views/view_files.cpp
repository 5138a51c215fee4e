// Views opened from definition files, and the views files that fill a registry.
#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/interfaces.h"
#include "morvex/registry.h"
#include "morvex/text.h"
#include "morvex/xml.h"

namespace morvex {

// The factory makes whatever object the element describes, so the result is asked for IMorvex; an
// element that yields some other object ends in an error quoting it.
TComPtr<IMorvex> CreateView(IXmlNode* element) {
  TComPtr<IMorvex> mx = Supports<IMorvex>(OskanFactory().CreateFromNode(element));
  if (!mx)
    throw EMorvexError(std::string(u8"Определение не задаёт представление: "_w) +
                       XmlForMessage(element));
  return mx;
}

TComPtr<IMorvex> OpenViewFile(std::string_view file_name) {
  TComPtr<IXmlNode> root = LoadDOMDocument(file_name, kMaxDefinitionFileSize)->DocumentElement();
  if (!root) throw EMorvexError(Format(u8"Файл \"%s\" не содержит определения"_w, {file_name}));
  // The same step as in CreateView, done here so that the error names the file instead of quoting
  // the element.
  TComPtr<IMorvex> mx = Supports<IMorvex>(OskanFactory().CreateFromNode(root.Get()));
  if (!mx)
    throw EMorvexError(
        Format(u8"Определение в файле \"%s\" не задаёт представление"_w, {file_name}));
  return mx;
}

std::vector<TViewsFileEntry> ReadViewsFile(std::string_view file_name) {
  TComPtr<IXmlNode> views = LoadDOMDocument(file_name, kMaxDefinitionFileSize)->DocumentElement();
  // An empty document and one with another root element are refused alike, before any entry is
  // read.
  if (!views || views->NodeName() != "views")
    throw EMorvexError(
        Format(u8"Файл \"%s\" не является списком представлений <views>"_w, {file_name}));
  std::vector<TViewsFileEntry> entries;
  for (const TComPtr<IXmlNode>& view : views->SelectNodes("view")) {
    TViewsFileEntry& entry = entries.emplace_back();
    // An error raised here or at the definition below loses the entries gathered so far: the
    // caller gets the whole list or none.
    entry.Name = Win1251ToWide(NodeAsStrOrDie(view.Get(), "@name"));
    entry.Remote = NodeAsBoolean(view.Get(), "@remote", false);
    // The definition is kept as a node, and no view is made from it here.
    entry.Definition = NodeOrDie(view.Get(), "*");
  }
  return entries;
}

}  // namespace morvex
