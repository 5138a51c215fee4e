// XML definitions: the DOM node interface and the XML routines that read definitions.
//
// Every text that crosses this header is Windows-1251 narrow text: node names, node texts,
// XPath expressions, attribute values, file names and the XML text of nodes. Characters of a
// document that Windows-1251 lacks read as '?'.
//
// A node object keeps its whole document alive: the document goes when the last node object
// of it goes, whichever node that is. Node objects stay valid across every change made through
// this interface: a node that is moved, or removed from the tree (an attribute removed, the
// children replaced by SetText), is kept, detached, as long as its document lives. A document
// and its nodes are used by one thread at a time.
//
// Parsing never touches the network, loads no external DTD and no external entity, and keeps
// libxml2's limits on huge input; parser messages go into the failure, never to stderr.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "morvex/com.h"
#include "morvex/export.h"

namespace morvex {

class IXmlNode;
using TXmlNodeList = std::vector<TComPtr<IXmlNode>>;

// DOM node types, numbered as the DOM numbers them.
enum class TXmlNodeType : int32_t {
  Other = 0,
  Element = 1,
  Attribute = 2,
  Text = 3,
  CData = 4,
  EntityReference = 5,
  ProcessingInstruction = 7,
  Comment = 8,
  Document = 9,
  DocumentType = 10,
};

// A node of a parsed document: a document, an element, an attribute, a text and so on.
class MORVEX_API IXmlNode : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{E433E440-1B1F-47DD-9A23-92BFF58A0A41}");

  // Elements and attributes: the qualified name; other nodes the DOM's names: "#document",
  // "#text", "#cdata-section", "#comment", a processing instruction's target.
  virtual std::string NodeName() = 0;
  virtual TXmlNodeType NodeType() = 0;

  // Elements and documents: the concatenated text of every text and CDATA node below, as it
  // stands (not trimmed); attributes: the value; text, CDATA, comment: the content.
  virtual std::string Text() = 0;
  // Elements and attributes: replaces every child by one text node holding `text` (none for
  // an empty text); text, CDATA, comment and processing instruction: replaces the content.
  // The text is taken literally, never parsed as markup. A document: assertion failure.
  virtual void SetText(std::string_view text) = 0;
  // The node serialised as XML, markup as written by the serialiser (attributes in double
  // quotes, empty elements as "<x/>"), white space as in the document. A document gives its
  // top-level nodes without the XML declaration; an attribute gives name="value".
  virtual std::string Xml() = 0;

  // Elements, attributes and documents: their child nodes in document order, texts and
  // comments included (attributes are no children); other nodes have none.
  virtual TXmlNodeList ChildNodes() = 0;
  // The child nodes that are elements.
  virtual TXmlNodeList ChildElements() = 0;
  // The document node of this node's document; a document gives itself.
  virtual TComPtr<IXmlNode> OwnerDocument() = 0;
  // The root element of this node's document; empty when the document has none.
  virtual TComPtr<IXmlNode> DocumentElement() = 0;

  // True and the attribute's value when this element has the attribute `name` (a qualified
  // name, compared exactly); false for a missing attribute and for nodes that are no element.
  virtual bool GetAttribute(std::string_view name, std::string& value) = 0;
  // Sets the attribute, creating it; the value is taken literally. A node that is no element,
  // or a name that is no XML name, fails.
  virtual void SetAttribute(std::string_view name, std::string_view value) = 0;
  // Removes the attribute when the element has it; nothing otherwise.
  virtual void RemoveAttribute(std::string_view name) = 0;

  // A new element of this node's document, not yet in the tree. A name that is no XML name
  // fails.
  virtual TComPtr<IXmlNode> CreateElement(std::string_view name) = 0;
  // Appends `child` as the last child of this element (or document) and returns it. A node of
  // the same document is moved; a node of another document is copied in, its subtree too, and
  // the copy is returned (the original stays where it was). Appending a document, an
  // attribute, an ancestor of this node, or appending to a node that takes no children, is an
  // assertion failure, and so is a second root element for a document.
  virtual TComPtr<IXmlNode> AppendChild(IXmlNode* child) = 0;

  // The nodes that the XPath 1.0 expression selects with this node as the context node, in
  // document order; "@name" selects an attribute. An expression that does not parse, or that
  // gives no node set (a number, a text), fails with a message that quotes it.
  virtual TXmlNodeList SelectNodes(std::string_view xpath) = 0;
  // The first of SelectNodes, or empty when it selects nothing. Fails as SelectNodes.
  virtual TComPtr<IXmlNode> SelectSingleNode(std::string_view xpath) = 0;

  // The absolute folder of the file the document was loaded from (without a trailing
  // separator); empty for a document parsed from text.
  virtual std::string BaseFolder() = 0;
};

// --- Documents -------------------------------------------------------------------------

// Parses Windows-1251 text, with or without an XML declaration (a declared encoding is
// ignored: the text is Windows-1251 whatever it says). Text that is not XML fails with
// "Текст не является документом XML: строка N, позиция M: <parser's message>".
MORVEX_API TComPtr<IXmlNode> CreateDOMDocument(std::string_view text);
// Loads an XML file; its declared encoding is honoured (UTF-8 when it declares none). The
// file name is Windows-1251, as every narrow text, and reaches the file system as UTF-8. A
// file that cannot be read fails with "Не могу открыть файл ..." and the system's message; a
// file that is not XML with "Файл ... не является документом XML: ..." and the parser's.
// Only a regular file is read: a folder, a FIFO or a device fails with "Не могу открыть файл
// \"...\": не является обычным файлом", never waiting for a writer or reading for ever.
MORVEX_API TComPtr<IXmlNode> LoadDOMDocument(std::string_view file_name);
// The same for a file of at most `max_size` bytes; a larger one fails with "Файл \"...\"
// слишком велик (<size> байт)" before it is parsed.
MORVEX_API TComPtr<IXmlNode> LoadDOMDocument(std::string_view file_name, int64_t max_size);
// What a host allows a view definition or a registry of views: 64 MiB.
inline constexpr int64_t kMaxDefinitionFileSize = int64_t{64} << 20;
// Parses `text` (as CreateDOMDocument) and gives the document node for an empty `xpath`, so
// that "lim/limit" selects the limits of a "<lim>" text, or else the node at `xpath` (failing
// as NodeOrDie when there is none).
MORVEX_API TComPtr<IXmlNode> CreateNode(std::string_view text, std::string_view xpath);

// The XML of `node` (as IXmlNode::Xml) for a message that quotes it: the text of every element
// and the value of every attribute named "password" or "sid" (ASCII letter case ignored), the
// credentials of a definition, shows as "***". An empty text for no node.
MORVEX_API std::string XmlForMessage(IXmlNode* node);

// --- Selection -------------------------------------------------------------------------
// Every routine below takes a node that must be given (assertion failure otherwise) and
// fails as SelectNodes on an expression that does not parse.

// True and the first node at `xpath`, or false (and `found` emptied).
MORVEX_API bool GetNode(IXmlNode* node, std::string_view xpath, TComPtr<IXmlNode>& found);
// True and the nodes at `xpath` in document order, or false (and `list` emptied) for none.
MORVEX_API bool GetNodeList(IXmlNode* node, std::string_view xpath, TXmlNodeList& list);
MORVEX_API bool XPathExists(IXmlNode* node, std::string_view xpath);
// True and the text of the first node at `xpath` (the value of an attribute, the text of an
// element), or false and `value` unchanged.
MORVEX_API bool GetNodeValue(IXmlNode* node, std::string_view xpath, std::string& value);

// The text of the first node at `xpath`, or `def` when nothing matches.
MORVEX_API std::string NodeAsStr(IXmlNode* node, std::string_view xpath, std::string_view def);
// The text as a decimal integer; `def` when nothing matches or the text is blank. Any other
// text that is no 32-bit integer fails with EConvertError naming the text and the path.
MORVEX_API int32_t NodeAsInt(IXmlNode* node, std::string_view xpath, int32_t def);
// The text as a boolean: "1", "true", "yes" are true; "0", "false", "no" and the empty text
// are false (blanks around and ASCII letter case do not count). `def` when nothing matches
// and for every other spelling.
MORVEX_API bool NodeAsBoolean(IXmlNode* node, std::string_view xpath, bool def);

// As GetNode, NodeAsStr and NodeAsInt, failing when nothing matches with
// "Не найден узел \"<xpath>\" в определении <the XML of node>".
MORVEX_API TComPtr<IXmlNode> NodeOrDie(IXmlNode* node, std::string_view xpath);
MORVEX_API std::string NodeAsStrOrDie(IXmlNode* node, std::string_view xpath);
MORVEX_API int32_t NodeAsIntOrDie(IXmlNode* node, std::string_view xpath);
// The node at `xpath`, failing as NodeOrDie. Definitions are complete in themselves here, so
// there is nothing further to mount.
inline TComPtr<IXmlNode> MountableNodeOrDie(IXmlNode* node, std::string_view xpath) {
  return NodeOrDie(node, xpath);
}

// The file name at `xpath`: `def` as given when nothing matches; otherwise the text with
// blanks around it removed and backslashes made slashes (definitions written on Windows); an
// empty text stays empty, an absolute name stays as it is, and a relative name is resolved
// against the node document's BaseFolder, or the working folder for a document parsed from
// text.
MORVEX_API std::string GetNodeAsFileName(IXmlNode* node, std::string_view xpath,
                                         std::string_view def);

// Sets the attribute `name` of `element`, creating it.
MORVEX_API void SetAttr(IXmlNode* element, std::string_view name, std::string_view text);
// Writes a boolean as "1" or "0", which NodeAsBoolean reads back. (A template, so that a
// string literal never lands here through the pointer-to-bool conversion.)
inline void SetAttr(IXmlNode* element, std::string_view name, std::same_as<bool> auto value) {
  SetAttr(element, name, std::string_view(value ? "1" : "0"));
}

// --- Handing a live object to a child's definition ---------------------------------------

// Hands `ref` to the object about to be created from `element`: while the scope lives, the
// element carries the attribute `name` (such as "parent-morvex") with an opaque token that
// LoadIntfFromAttr turns back into `ref`. Tokens are unguessable and never reused within the
// process; no memory address is written. The scope does not hold a reference to `ref`: the
// caller keeps it alive for the scope's duration. When the scope ends, by return or by
// exception, the attribute is removed from the element and the token stops naming `ref`.
class MORVEX_API TParentRef {
 public:
  TParentRef(IXmlNode* element, std::string_view name, IInterface* ref);
  ~TParentRef();
  TParentRef(const TParentRef&) = delete;
  TParentRef& operator=(const TParentRef&) = delete;

 private:
  TComPtr<IXmlNode> FElement;
  std::string FName;
  std::string FToken;
};

// The object that a live TParentRef handed over through the attribute `name` of `node`, as an
// added reference. A missing attribute fails with "Нет атрибута \"<name>\" в определении
// <XML>"; a token that names no live reference (written by hand, or whose scope has ended)
// fails with "Атрибут \"<name>\" не ссылается на живой объект в определении <XML>".
MORVEX_API TComPtr<IInterface> LoadIntfFromAttr(IXmlNode* node, std::string_view name);

}  // namespace morvex
