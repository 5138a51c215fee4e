#include "foundation/xml_node.h"

#include <libxml/entities.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "morvex/errors.h"
#include "morvex/text.h"

MX_UNIT("UXmlNode");

namespace morvex {

namespace {

const xmlChar* Xc(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
std::string FromXc(const xmlChar* s) {
  return s ? Utf8ToWin1251(reinterpret_cast<const char*>(s)) : std::string();
}

// Text that libxml2 allocated, freed with xmlFree.
struct TXmlFree {
  void operator()(xmlChar* p) const { xmlFree(p); }
};
using TXmlString = std::unique_ptr<xmlChar, TXmlFree>;

// Every libxml2 node (document, element, attribute, text) begins with the `_private` pointer
// kept for the application; here it counts the node objects that refer to the node.
intptr_t WrapperCount(xmlNodePtr node) { return reinterpret_cast<intptr_t>(node->_private); }
void AddWrapperCount(xmlNodePtr node, intptr_t delta) {
  node->_private = reinterpret_cast<void*>(WrapperCount(node) + delta);
}

bool HasChildList(xmlNodePtr node) {
  return node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE ||
         node->type == XML_DOCUMENT_NODE;
}

bool IsReferenced(xmlNodePtr node) {
  if (WrapperCount(node) > 0) return true;
  if (node->type == XML_ELEMENT_NODE)
    for (xmlAttrPtr a = node->properties; a; a = a->next)
      if (IsReferenced(reinterpret_cast<xmlNodePtr>(a))) return true;
  if (HasChildList(node))
    for (xmlNodePtr c = node->children; c; c = c->next)
      if (IsReferenced(c)) return true;
  return false;
}

// A subtree copied from another document carries no node objects of this one.
void ClearWrapperCounts(xmlNodePtr node) {
  node->_private = nullptr;
  if (node->type == XML_ELEMENT_NODE)
    for (xmlAttrPtr a = node->properties; a; a = a->next)
      ClearWrapperCounts(reinterpret_cast<xmlNodePtr>(a));
  if (HasChildList(node))
    for (xmlNodePtr c = node->children; c; c = c->next) ClearWrapperCounts(c);
}

// Links `child` as the last child of `parent`. Unlike xmlAddChild this never merges a text
// node into its neighbour (which would free a node an object may refer to).
void LinkLastChild(xmlNodePtr parent, xmlNodePtr child) {
  child->parent = parent;
  child->next = nullptr;
  child->prev = parent->last;
  if (parent->last)
    parent->last->next = child;
  else
    parent->children = child;
  parent->last = child;
}

std::string QualifiedName(const xmlChar* name, xmlNsPtr ns) {
  std::string out;
  if (ns && ns->prefix) out = std::string(reinterpret_cast<const char*>(ns->prefix)) + ":";
  if (name) out += reinterpret_cast<const char*>(name);
  return out;
}

// The attribute of `element` whose qualified name is `name` (UTF-8). Only the attributes
// written on the element count, never defaults declared in a DTD.
xmlAttrPtr FindAttribute(xmlNodePtr element, const std::string& name) {
  for (xmlAttrPtr a = element->properties; a; a = a->next)
    if (QualifiedName(a->name, a->ns) == name) return a;
  return nullptr;
}

bool IsXmlName(const std::string& name) {
  return !name.empty() && xmlValidateName(Xc(name), 0) == 0;
}

// "@name" with a plain name: answered without the XPath machinery, which matters when an XML
// table reads every attribute of every record.
bool IsPlainAttributePath(std::string_view xpath) {
  if (xpath.size() < 2 || xpath[0] != '@') return false;
  for (size_t i = 1; i < xpath.size(); ++i) {
    char c = xpath[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!letter && !(other && i > 1)) return false;
  }
  return true;
}

std::string Serialize(xmlNodePtr node) {
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), xmlBufferFree);
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL);
  MX_ASSERT(save);
  xmlSaveTree(save, node);
  xmlSaveClose(save);
  std::string_view out(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                       xmlBufferLength(buffer.get()));
  // libxml2 writes an attribute with the blank that separates it inside a tag, and ends a
  // document with a line break.
  if (node->type == XML_ATTRIBUTE_NODE && !out.empty() && out.front() == ' ') out.remove_prefix(1);
  if (node->type == XML_DOCUMENT_NODE && !out.empty() && out.back() == '\n') out.remove_suffix(1);
  return Utf8ToWin1251(out);
}

void IgnoreGenericError(void*, const char*, ...) {}

// Elements and attributes whose text is a credential: a message that quotes a definition
// shows "***" in their place.
bool IsSecretName(const xmlChar* name) {
  if (!name) return false;
  const std::string_view n(reinterpret_cast<const char*>(name));
  return SameAsciiText(n, "password") || SameAsciiText(n, "sid");
}

bool HoldsSecret(xmlNodePtr node) {
  if (node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE)
    if (IsSecretName(node->name)) return true;
  if (node->type == XML_ELEMENT_NODE)
    for (xmlAttrPtr a = node->properties; a; a = a->next)
      if (IsSecretName(a->name)) return true;
  if (HasChildList(node))
    for (xmlNodePtr c = node->children; c; c = c->next)
      if (HoldsSecret(c)) return true;
  return false;
}

void MaskSecrets(xmlNodePtr node) {
  static const xmlChar kMask[] = "***";
  if (node->type == XML_ELEMENT_NODE) {
    for (xmlAttrPtr a = node->properties; a; a = a->next)
      if (IsSecretName(a->name)) xmlNodeSetContent(reinterpret_cast<xmlNodePtr>(a), kMask);
    if (IsSecretName(node->name)) {
      xmlNodeSetContent(node, kMask);
      return;
    }
  }
  if (node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE)
    for (xmlNodePtr c = node->children; c; c = c->next) MaskSecrets(c);
}

struct TXPathContextFree {
  void operator()(xmlXPathContextPtr p) const { xmlXPathFreeContext(p); }
};
struct TXPathObjectFree {
  void operator()(xmlXPathObjectPtr p) const { xmlXPathFreeObject(p); }
};

class TXmlNode final : public TInterfacedObject, public IXmlNode, public IXmlNodeInternal {
 public:
  TXmlNode(std::shared_ptr<TXmlDocument> doc, xmlNodePtr node) : FDoc(std::move(doc)), FNode(node) {
    AddWrapperCount(FNode, 1);
  }

  bool QueryInterface(const TGUID& iid, void** obj) override {
    return QueryAs<IXmlNode, IXmlNodeInternal>(this, iid, obj) ||
           TInterfacedObject::QueryInterface(iid, obj);
  }

  // IXmlNodeInternal
  xmlNodePtr XmlNode() override { return FNode; }
  const std::shared_ptr<TXmlDocument>& Document() override { return FDoc; }

  // IXmlNode
  std::string NodeName() override;
  TXmlNodeType NodeType() override;
  std::string Text() override;
  void SetText(std::string_view text) override;
  std::string Xml() override { return Serialize(FNode); }
  TXmlNodeList ChildNodes() override { return Children(false); }
  TXmlNodeList ChildElements() override { return Children(true); }
  TComPtr<IXmlNode> OwnerDocument() override {
    return WrapXmlNode(FDoc, reinterpret_cast<xmlNodePtr>(FDoc->Doc()));
  }
  TComPtr<IXmlNode> DocumentElement() override {
    xmlNodePtr root = xmlDocGetRootElement(FDoc->Doc());
    return root ? WrapXmlNode(FDoc, root) : nullptr;
  }
  bool GetAttribute(std::string_view name, std::string& value) override;
  void SetAttribute(std::string_view name, std::string_view value) override;
  void RemoveAttribute(std::string_view name) override;
  TComPtr<IXmlNode> CreateElement(std::string_view name) override;
  TComPtr<IXmlNode> AppendChild(IXmlNode* child) override;
  TXmlNodeList SelectNodes(std::string_view xpath) override;
  TComPtr<IXmlNode> SelectSingleNode(std::string_view xpath) override {
    TXmlNodeList nodes = SelectNodes(xpath);
    return nodes.empty() ? nullptr : nodes.front();
  }
  std::string BaseFolder() override { return Utf8ToWin1251(FDoc->Folder()); }

 protected:
  ~TXmlNode() override { AddWrapperCount(FNode, -1); }

 private:
  TXmlNodeList Children(bool elements_only);
  // Unlinks and disposes every child, then adds one text node unless `text` is empty.
  void ReplaceChildrenWithText(xmlNodePtr parent, std::string_view text);

  std::shared_ptr<TXmlDocument> FDoc;
  xmlNodePtr FNode;
};

std::string TXmlNode::NodeName() {
  switch (FNode->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
      return Utf8ToWin1251(QualifiedName(FNode->name, FNode->ns));
    case XML_TEXT_NODE:
      return "#text";
    case XML_CDATA_SECTION_NODE:
      return "#cdata-section";
    case XML_COMMENT_NODE:
      return "#comment";
    case XML_DOCUMENT_NODE:
      return "#document";
    default:
      return FromXc(FNode->name);
  }
}

TXmlNodeType TXmlNode::NodeType() {
  switch (FNode->type) {
    case XML_ELEMENT_NODE:
      return TXmlNodeType::Element;
    case XML_ATTRIBUTE_NODE:
      return TXmlNodeType::Attribute;
    case XML_TEXT_NODE:
      return TXmlNodeType::Text;
    case XML_CDATA_SECTION_NODE:
      return TXmlNodeType::CData;
    case XML_ENTITY_REF_NODE:
      return TXmlNodeType::EntityReference;
    case XML_PI_NODE:
      return TXmlNodeType::ProcessingInstruction;
    case XML_COMMENT_NODE:
      return TXmlNodeType::Comment;
    case XML_DOCUMENT_NODE:
      return TXmlNodeType::Document;
    case XML_DTD_NODE:
      return TXmlNodeType::DocumentType;
    default:
      return TXmlNodeType::Other;
  }
}

std::string TXmlNode::Text() {
  // An element of one text, as most are, is read where the text lies rather than copied out
  // first (a server's Base64 text of 100 MB, for one).
  const xmlNode* only = FNode->type == XML_ELEMENT_NODE ? FNode->children : nullptr;
  if (only && !only->next && (only->type == XML_TEXT_NODE || only->type == XML_CDATA_SECTION_NODE))
    return FromXc(only->content);
  TXmlString content(xmlNodeGetContent(FNode));
  return FromXc(content.get());
}

void TXmlNode::SetText(std::string_view text) {
  switch (FNode->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
      ReplaceChildrenWithText(FNode, text);
      return;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      // Only the content string is replaced here; no node is freed.
      xmlNodeSetContent(FNode, Xc(Win1251ToUtf8(text)));
      return;
    default:
      MX_FAIL_ASSERT(Format(u8"Нельзя задать текст узла \"%s\""_w, {NodeName()}));
  }
}

void TXmlNode::ReplaceChildrenWithText(xmlNodePtr parent, std::string_view text) {
  for (xmlNodePtr c = parent->children; c;) {
    xmlNodePtr next = c->next;
    xmlUnlinkNode(c);
    FDoc->Dispose(c);
    c = next;
  }
  if (text.empty()) return;
  xmlNodePtr node = xmlNewDocText(FDoc->Doc(), Xc(Win1251ToUtf8(text)));
  MX_ASSERT(node);
  LinkLastChild(parent, node);
}

TXmlNodeList TXmlNode::Children(bool elements_only) {
  TXmlNodeList out;
  if (!HasChildList(FNode)) return out;
  for (xmlNodePtr c = FNode->children; c; c = c->next)
    if (!elements_only || c->type == XML_ELEMENT_NODE) out.push_back(WrapXmlNode(FDoc, c));
  return out;
}

bool TXmlNode::GetAttribute(std::string_view name, std::string& value) {
  if (FNode->type != XML_ELEMENT_NODE) return false;
  xmlAttrPtr attr = FindAttribute(FNode, Win1251ToUtf8(name));
  if (!attr) return false;
  TXmlString content(xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attr)));
  value = FromXc(content.get());
  return true;
}

void TXmlNode::SetAttribute(std::string_view name, std::string_view value) {
  MX_ASSERT_MSG(FNode->type == XML_ELEMENT_NODE,
                Format(u8"Атрибут \"%s\" можно задать только элементу, а не узлу \"%s\""_w,
                       {name, NodeName()}));
  std::string utf8_name = Win1251ToUtf8(name);
  if (!IsXmlName(utf8_name))
    throw EMorvexError(Format(u8"Недопустимое имя атрибута \"%s\""_w, {name}));
  if (xmlAttrPtr attr = FindAttribute(FNode, utf8_name)) {
    ReplaceChildrenWithText(reinterpret_cast<xmlNodePtr>(attr), value);
    return;
  }
  MX_ASSERT(xmlNewProp(FNode, Xc(utf8_name), Xc(Win1251ToUtf8(value))));
}

void TXmlNode::RemoveAttribute(std::string_view name) {
  if (FNode->type != XML_ELEMENT_NODE) return;
  xmlAttrPtr attr = FindAttribute(FNode, Win1251ToUtf8(name));
  if (!attr) return;
  xmlNodePtr node = reinterpret_cast<xmlNodePtr>(attr);
  xmlUnlinkNode(node);
  FDoc->Dispose(node);
}

TComPtr<IXmlNode> TXmlNode::CreateElement(std::string_view name) {
  std::string utf8_name = Win1251ToUtf8(name);
  if (!IsXmlName(utf8_name))
    throw EMorvexError(Format(u8"Недопустимое имя элемента \"%s\""_w, {name}));
  xmlNodePtr node = xmlNewDocNode(FDoc->Doc(), nullptr, Xc(utf8_name), nullptr);
  MX_ASSERT(node);
  FDoc->KeepDetached(node);
  return WrapXmlNode(FDoc, node);
}

TComPtr<IXmlNode> TXmlNode::AppendChild(IXmlNode* child) {
  TComPtr<IXmlNodeInternal> other = Supports<IXmlNodeInternal>(child);
  MX_ASSERT(other);
  xmlNodePtr node = other->XmlNode();
  bool movable = node->type == XML_ELEMENT_NODE || node->type == XML_TEXT_NODE ||
                 node->type == XML_CDATA_SECTION_NODE || node->type == XML_COMMENT_NODE ||
                 node->type == XML_PI_NODE;
  MX_ASSERT_MSG(movable,
                Format(u8"Узел \"%s\" нельзя добавить в другой узел"_w, {child->NodeName()}));
  bool takes = FNode->type == XML_ELEMENT_NODE ||
               (FNode->type == XML_DOCUMENT_NODE && node->type != XML_TEXT_NODE &&
                node->type != XML_CDATA_SECTION_NODE &&
                (node->type != XML_ELEMENT_NODE || !xmlDocGetRootElement(FDoc->Doc())));
  MX_ASSERT_MSG(takes, Format(u8"Узел \"%s\" нельзя добавить в узел \"%s\""_w,
                              {child->NodeName(), NodeName()}));

  if (other->Document() != FDoc) {
    xmlNodePtr copy = xmlDocCopyNode(node, FDoc->Doc(), 1);
    MX_ASSERT(copy);
    ClearWrapperCounts(copy);
    LinkLastChild(FNode, copy);
    return WrapXmlNode(FDoc, copy);
  }
  for (xmlNodePtr up = FNode; up; up = up->parent)
    MX_ASSERT_MSG(up != node,
                  Format(u8"Узел \"%s\" нельзя добавить в самого себя"_w, {child->NodeName()}));
  if (node->parent)
    xmlUnlinkNode(node);
  else
    FDoc->Reattached(node);
  LinkLastChild(FNode, node);
  return TComPtr<IXmlNode>(child);
}

TXmlNodeList TXmlNode::SelectNodes(std::string_view xpath) {
  TXmlNodeList out;
  if (IsPlainAttributePath(xpath)) {
    if (FNode->type == XML_ELEMENT_NODE)
      if (xmlAttrPtr attr = FindAttribute(FNode, std::string(xpath.substr(1))))
        out.push_back(WrapXmlNode(FDoc, reinterpret_cast<xmlNodePtr>(attr)));
    return out;
  }

  TXmlErrorCapture errors;
  std::unique_ptr<xmlXPathContext, TXPathContextFree> context(xmlXPathNewContext(FDoc->Doc()));
  MX_ASSERT(context);
  context->node = FNode;
  context->error = &TXmlErrorCapture::OnError;
  context->userData = &errors;
  std::unique_ptr<xmlXPathObject, TXPathObjectFree> result(
      xmlXPathEvalExpression(Xc(Win1251ToUtf8(xpath)), context.get()));
  if (!result)
    throw EMorvexError(
        Format(u8"Ошибка в выражении XPath \"%s\": %s"_w, {xpath, errors.FirstError()}));
  if (result->type != XPATH_NODESET)
    throw EMorvexError(Format(u8"Выражение XPath \"%s\" не выбирает узлы"_w, {xpath}));
  if (xmlNodeSetPtr set = result->nodesetval)
    for (int i = 0; i < set->nodeNr; ++i)
      // Namespace nodes of a result are temporary copies that die with it.
      if (set->nodeTab[i]->type != XML_NAMESPACE_DECL)
        out.push_back(WrapXmlNode(FDoc, set->nodeTab[i]));
  return out;
}

}  // namespace

TXmlDocument::TXmlDocument(xmlDocPtr doc, std::string folder)
    : FDoc(doc), FFolder(std::move(folder)) {
  // Without a declared encoding libxml2 would write non-ASCII attribute values of the
  // document as character references.
  if (!FDoc->encoding) FDoc->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
}

TXmlDocument::~TXmlDocument() {
  for (xmlNodePtr node : FDetached) xmlFreeNode(node);
  xmlFreeDoc(FDoc);
}

void TXmlDocument::Dispose(xmlNodePtr node) {
  if (IsReferenced(node))
    KeepDetached(node);
  else
    xmlFreeNode(node);
}

TComPtr<IXmlNode> WrapXmlNode(const std::shared_ptr<TXmlDocument>& doc, xmlNodePtr node) {
  return MakeObj<TXmlNode>(doc, node);
}

std::string XmlForMessage(IXmlNode* node) {
  if (!node) return {};
  TComPtr<IXmlNodeInternal> internal = Supports<IXmlNodeInternal>(node);
  if (!internal) return node->Xml();
  xmlNodePtr original = internal->XmlNode();
  if (!HoldsSecret(original)) return Serialize(original);
  if (original->type == XML_ATTRIBUTE_NODE)
    return QualifiedName(original->name, original->ns) + "=\"***\"";
  // The secrets are masked in a copy, which goes when the text is made.
  if (original->type == XML_DOCUMENT_NODE) {
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> copy(
        xmlCopyDoc(reinterpret_cast<xmlDocPtr>(original), 1), xmlFreeDoc);
    if (!copy) throw std::bad_alloc();
    MaskSecrets(reinterpret_cast<xmlNodePtr>(copy.get()));
    return Serialize(reinterpret_cast<xmlNodePtr>(copy.get()));
  }
  std::unique_ptr<xmlNode, decltype(&xmlFreeNode)> copy(xmlDocCopyNode(original, original->doc, 1),
                                                        xmlFreeNode);
  if (!copy) throw std::bad_alloc();
  MaskSecrets(copy.get());
  return Serialize(copy.get());
}

TXmlErrorCapture::TXmlErrorCapture()
    : FPrevStructured(xmlStructuredError),
      FPrevStructuredCtx(xmlStructuredErrorContext),
      FPrevGeneric(xmlGenericError),
      FPrevGenericCtx(xmlGenericErrorContext) {
  xmlSetStructuredErrorFunc(this, &TXmlErrorCapture::OnError);
  // Some corners of libxml2 print through the generic channel only; nothing to keep there.
  xmlSetGenericErrorFunc(nullptr, &IgnoreGenericError);
}

TXmlErrorCapture::~TXmlErrorCapture() {
  xmlSetStructuredErrorFunc(FPrevStructuredCtx, FPrevStructured);
  xmlSetGenericErrorFunc(FPrevGenericCtx, FPrevGeneric);
}

void TXmlErrorCapture::OnError(void* self, xmlErrorPtr error) {
  auto* capture = static_cast<TXmlErrorCapture*>(self);
  if (!error || error->level < XML_ERR_ERROR || !capture->FFirst.empty()) return;
  std::string_view message = error->message ? error->message : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
    message.remove_suffix(1);
  std::string place;
  if (error->line > 0)
    place = Format(error->int2 > 0 ? u8"строка %d, позиция %d: "_w : u8"строка %d: "_w,
                   {error->line, error->int2});
  capture->FFirst = place + Utf8ToWin1251(message);
  if (capture->FFirst.empty()) capture->FFirst = "?";
}

namespace {

// The most that the entities of one document may expand to: 16 MiB in all, and no more than ten
// times the document's own size once they pass 1 MiB, so that a short definition may still
// name a longer text several times. A document of a few kilobytes can otherwise declare entities
// that expand to gigabytes ("billion laughs"), or reference one long entity thousands of times;
// libxml2 keeps the references in the tree, and every read of such a text would expand them
// again.
constexpr uint64_t kMaxEntityExpansion = uint64_t{16} << 20;
constexpr uint64_t kMaxEntityAmplification = 10;
constexpr uint64_t kEntityExpansionAllowance = uint64_t{1} << 20;
// Entities nested deeper than libxml2 itself allows (40) count as too large.
constexpr int kMaxEntityDepth = 64;

// Counts, while a document is parsed, what its entity references expand to: each reference
// in the document (and each parameter entity reference of its DTD) adds the full expansion of
// its entity, nested references expanded, computed once per entity. Past the budget the
// parser is stopped and the reference goes unresolved.
class TEntityBudget {
 public:
  TEntityBudget(xmlParserCtxtPtr ctxt, size_t document_size)
      : FCtxt(ctxt),
        FLimit(std::min(kMaxEntityExpansion, std::max(kEntityExpansionAllowance,
                                                      kMaxEntityAmplification * document_size))),
        FGetEntity(ctxt->sax->getEntity),
        FGetParameterEntity(ctxt->sax->getParameterEntity) {
    ctxt->_private = this;
    ctxt->sax->getEntity = &GetEntity;
    ctxt->sax->getParameterEntity = &GetParameterEntity;
  }

  bool Exceeded() const { return FExceeded; }
  uint64_t Limit() const { return FLimit; }
  int Line() const { return FLine; }

 private:
  static TEntityBudget& Of(void* ctx) {
    return *static_cast<TEntityBudget*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  }
  static xmlEntityPtr GetEntity(void* ctx, const xmlChar* name) {
    TEntityBudget& self = Of(ctx);
    xmlEntityPtr entity = self.FGetEntity(ctx, name);
    // Declarations that refer to other entities expand nothing yet; their references in the
    // document count, with the whole expansion.
    return self.FCtxt->inSubset ? entity : self.Count(entity);
  }
  static xmlEntityPtr GetParameterEntity(void* ctx, const xmlChar* name) {
    TEntityBudget& self = Of(ctx);
    return self.Count(self.FGetParameterEntity(ctx, name));
  }

  xmlEntityPtr Count(xmlEntityPtr entity) {
    if (FExceeded) return nullptr;
    if (!entity) return entity;
    FExpanded += Expansion(entity, 0);
    if (FExpanded <= FLimit) return entity;
    FExceeded = true;
    FLine = FCtxt->input ? FCtxt->input->line : 0;
    xmlStopParser(FCtxt);
    return nullptr;
  }

  // The length of the entity's replacement text with every reference in it expanded, capped
  // past the limit so that the sums never overflow.
  uint64_t Expansion(xmlEntityPtr entity, int depth) {
    if (!entity->content) return 0;  // an external entity, which is never read
    if (auto known = FSizes.find(entity); known != FSizes.end()) return known->second;
    if (depth > kMaxEntityDepth) return FLimit + 1;
    // A circle of entities is libxml2's error to report; here it adds nothing.
    if (!FOpen.insert(entity).second) return 0;
    const bool parameter = entity->etype == XML_INTERNAL_PARAMETER_ENTITY ||
                           entity->etype == XML_EXTERNAL_PARAMETER_ENTITY;
    const std::string_view text(reinterpret_cast<const char*>(entity->content));
    uint64_t size = 0;
    for (size_t i = 0; i < text.size() && size <= FLimit; ++i) {
      const char c = text[i];
      const size_t end = c == '&' || (parameter && c == '%') ? text.find(';', i) : text.npos;
      if (end == text.npos || text[i + 1] == '#') {
        ++size;  // a character, or a character reference (no more than its own text)
        continue;
      }
      const std::string name(text.substr(i + 1, end - i - 1));
      const xmlChar* xname = reinterpret_cast<const xmlChar*>(name.c_str());
      xmlEntityPtr inner = c == '&' ? xmlGetDocEntity(FCtxt->myDoc, xname)
                                    : xmlGetParameterEntity(FCtxt->myDoc, xname);
      size += inner ? Expansion(inner, depth + 1) : end - i + 1;
      i = end;
    }
    FOpen.erase(entity);
    FSizes.emplace(entity, size);
    return size;
  }

  xmlParserCtxtPtr FCtxt;
  uint64_t FLimit;
  getEntitySAXFunc FGetEntity;
  getParameterEntitySAXFunc FGetParameterEntity;
  uint64_t FExpanded = 0;
  bool FExceeded = false;
  int FLine = 0;
  std::unordered_map<xmlEntityPtr, uint64_t> FSizes;
  std::unordered_set<xmlEntityPtr> FOpen;
};

struct TParserCtxtFree {
  void operator()(xmlParserCtxtPtr p) const { xmlFreeParserCtxt(p); }
};

}  // namespace

TComPtr<IXmlNode> ParseXmlBytes(std::string_view bytes, const char* url, bool text_is_utf8,
                                std::string folder, std::string& error) {
  static const bool initialised = (xmlInitParser(), true);
  (void)initialised;
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    error = u8"слишком большой текст"_w;
    return nullptr;
  }
  TXmlErrorCapture errors;
  std::unique_ptr<xmlParserCtxt, TParserCtxtFree> ctxt(
      xmlCreateMemoryParserCtxt(bytes.data(), static_cast<int>(bytes.size())));
  if (!ctxt || !ctxt->sax) {
    error = u8"ошибка разбора"_w;
    return nullptr;
  }
  // No XML_PARSE_NOENT or XML_PARSE_DTDLOAD: external entities and DTDs stay unread.
  // XML_PARSE_HUGE lifts libxml2's bound of 10 MB on one text and on the parser's look-ahead:
  // a server's index answer of a million records is one Base64 text longer than that. The
  // entities stay bounded by the budget below.
  int options = XML_PARSE_NONET | XML_PARSE_HUGE;
  if (text_is_utf8) options |= XML_PARSE_IGNORE_ENC;
  xmlCtxtUseOptions(ctxt.get(), options);
  if (text_is_utf8) xmlSwitchToEncoding(ctxt.get(), xmlFindCharEncodingHandler("UTF-8"));
  if (url && ctxt->input && !ctxt->input->filename)
    ctxt->input->filename =
        reinterpret_cast<char*>(xmlStrdup(reinterpret_cast<const xmlChar*>(url)));
  TEntityBudget budget(ctxt.get(), bytes.size());
  xmlParseDocument(ctxt.get());
  xmlDocPtr doc = std::exchange(ctxt->myDoc, nullptr);
  if (doc && (!ctxt->wellFormed || budget.Exceeded())) {
    xmlFreeDoc(doc);
    doc = nullptr;
  }
  if (budget.Exceeded()) {
    error = Format(u8"строка %d: сущности раскрываются в текст длиннее допустимого (%d байт)"_w,
                   {budget.Line(), static_cast<long long>(budget.Limit())});
    return nullptr;
  }
  if (!doc) {
    error = errors.FirstError().empty() ? std::string(u8"ошибка разбора"_w) : errors.FirstError();
    return nullptr;
  }
  auto shared = std::make_shared<TXmlDocument>(doc, std::move(folder));
  return WrapXmlNode(shared, reinterpret_cast<xmlNodePtr>(doc));
}

}  // namespace morvex
