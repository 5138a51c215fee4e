/*
 * Loads XML from files or from text and reads typed values out of nodes by XPath. Both ways of
 * loading end in ParseXmlBytes and turn its empty result into an exception that carries the
 * parser's error. The single-value readers rest on GetNode: those with a default return it when no
 * node matches, while the OrDie forms throw, naming the XPath and the definition. Text and file
 * names arrive in Windows-1251, but parsing and paths need UTF-8, so they are converted on the way
 * in.
 */
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "foundation/file_open.h"
#include "foundation/xml_node.h"
#include "morvex/errors.h"
#include "morvex/numbers.h"
#include "morvex/text.h"
#include "morvex/xml.h"

MX_UNIT("UXmlRoutines");

namespace morvex {

namespace fs = std::filesystem;

namespace {

std::string PathText(const fs::path& path) { return Utf8ToWin1251(path.string()); }

[[noreturn]] void FailNoNode(IXmlNode* node, std::string_view xpath) {
  throw EMorvexError(
      Format(u8"Не найден узел \"%s\" в определении %s"_w, {xpath, XmlForMessage(node)}));
}

// `node` and `xpath` serve the error message alone; the number comes from `text`.
int32_t TextAsInt(IXmlNode* node, std::string_view xpath, std::string_view text) {
  int32_t v = 0;
  if (!TryStrToInt(text, v))
    throw EConvertError(
        Format(u8"Значение \"%s\" узла \"%s\" не является целым числом в определении %s"_w,
               {text, xpath, XmlForMessage(node)}));
  return v;
}

}  // namespace

TComPtr<IXmlNode> LoadXmlFile(const fs::path& file, bool missing_ok, int64_t max_size) {
  std::string bytes;
  int64_t size = 0;
  if (int err = ReadRegularFile(file, max_size, bytes, size)) {
    // Must come before the general failures below, which would otherwise report an optional file's
    // absence as an error.
    if (missing_ok && err == ENOENT) return nullptr;
    if (err == EFBIG) FailFileTooLarge(PathText(file), size);
    FailOpenFile(PathText(file), err);
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(file, ec);
  // Without an absolute form the path is used as given, so the document still loads.
  if (ec) absolute = file;
  std::string error;
  // Passing false lets the file's own encoding declaration count, unlike text that has already
  // been converted.
  TComPtr<IXmlNode> doc = ParseXmlBytes(bytes, absolute.c_str(), false,
                                        absolute.parent_path().lexically_normal().string(), error);
  if (!doc)
    throw EMorvexError(
        Format(u8"Файл \"%s\" не является документом XML: %s"_w, {PathText(file), error}));
  return doc;
}

// The parser is told the bytes are UTF-8 because an encoding declared in the text no longer
// describes them after conversion. The folder is empty, as there is no file.
TComPtr<IXmlNode> CreateDOMDocument(std::string_view text) {
  std::string error;
  // ASCII is its own UTF-8: a long answer of Base64 texts is parsed where it lies.
  TComPtr<IXmlNode> doc =
      IsAscii(text) ? ParseXmlBytes(text, nullptr, true, std::string(), error)
                    : ParseXmlBytes(Win1251ToUtf8(text), nullptr, true, std::string(), error);
  if (!doc) throw EMorvexError(Format(u8"Текст не является документом XML: %s"_w, {error}));
  return doc;
}

TComPtr<IXmlNode> LoadDOMDocument(std::string_view file_name) {
  return LoadXmlFile(fs::path(Win1251ToUtf8(file_name)), false, kMaxXmlFileSize);
}

// A larger `max_size` is cut to what the parser can take in one piece.
TComPtr<IXmlNode> LoadDOMDocument(std::string_view file_name, int64_t max_size) {
  return LoadXmlFile(fs::path(Win1251ToUtf8(file_name)), false,
                     std::min(max_size, kMaxXmlFileSize));
}

TComPtr<IXmlNode> CreateNode(std::string_view text, std::string_view xpath) {
  TComPtr<IXmlNode> doc = CreateDOMDocument(text);
  return xpath.empty() ? doc : NodeOrDie(doc.Get(), xpath);
}

// `found` is overwritten even when nothing matches, so an earlier node does not survive a failed
// search.
bool GetNode(IXmlNode* node, std::string_view xpath, TComPtr<IXmlNode>& found) {
  MX_ASSERT(node);
  found = node->SelectSingleNode(xpath);
  return static_cast<bool>(found);
}

bool GetNodeList(IXmlNode* node, std::string_view xpath, TXmlNodeList& list) {
  MX_ASSERT(node);
  list = node->SelectNodes(xpath);
  return !list.empty();
}

bool XPathExists(IXmlNode* node, std::string_view xpath) {
  TComPtr<IXmlNode> found;
  return GetNode(node, xpath, found);
}

// On false `value` keeps what it held.
bool GetNodeValue(IXmlNode* node, std::string_view xpath, std::string& value) {
  TComPtr<IXmlNode> found;
  if (!GetNode(node, xpath, found)) return false;
  value = found->Text();
  return true;
}

std::string NodeAsStr(IXmlNode* node, std::string_view xpath, std::string_view def) {
  std::string value;
  return GetNodeValue(node, xpath, value) ? value : std::string(def);
}

// A missing or blank node gives `def`, but other text that is not an integer throws.
int32_t NodeAsInt(IXmlNode* node, std::string_view xpath, int32_t def) {
  std::string value;
  if (!GetNodeValue(node, xpath, value) || TrimView(value).empty()) return def;
  return TextAsInt(node, xpath, value);
}

// An empty node means false, not `def`; an unknown word such as "maybe" gives `def`.
bool NodeAsBoolean(IXmlNode* node, std::string_view xpath, bool def) {
  std::string value;
  if (!GetNodeValue(node, xpath, value)) return def;
  std::string_view word = TrimView(value);
  for (std::string_view yes : {"1", "true", "yes"})
    if (SameAsciiText(word, yes)) return true;
  for (std::string_view no : {"", "0", "false", "no"})
    if (SameAsciiText(word, no)) return false;
  return def;
}

TComPtr<IXmlNode> NodeOrDie(IXmlNode* node, std::string_view xpath) {
  TComPtr<IXmlNode> found;
  if (!GetNode(node, xpath, found)) FailNoNode(node, xpath);
  return found;
}

std::string NodeAsStrOrDie(IXmlNode* node, std::string_view xpath) {
  return NodeOrDie(node, xpath)->Text();
}

int32_t NodeAsIntOrDie(IXmlNode* node, std::string_view xpath) {
  return TextAsInt(node, xpath, NodeAsStrOrDie(node, xpath));
}

// A relative name is resolved against the document's folder: "..\data\a.xml" in "/srv/conf"
// becomes "/srv/data/a.xml". `def` is returned as it stands, without resolving.
std::string GetNodeAsFileName(IXmlNode* node, std::string_view xpath, std::string_view def) {
  std::string value;
  if (!GetNodeValue(node, xpath, value)) return std::string(def);
  std::string name = Trim(value);
  for (char& c : name)
    if (c == '\\') c = '/';
  fs::path path(Win1251ToUtf8(name));
  // An empty name must stop here, or joining it to the base would return the folder itself.
  if (name.empty() || path.is_absolute()) return name;
  std::string folder = node->BaseFolder();
  fs::path base;
  // A document parsed from text has no folder, so the process's current one serves as the base.
  if (folder.empty()) {
    std::error_code ec;
    base = fs::current_path(ec);
    if (ec) return name;
  } else {
    base = fs::path(Win1251ToUtf8(folder));
  }
  return PathText((base / path).lexically_normal());
}

void SetAttr(IXmlNode* element, std::string_view name, std::string_view text) {
  MX_ASSERT(element);
  element->SetAttribute(name, text);
}

}  // namespace morvex
