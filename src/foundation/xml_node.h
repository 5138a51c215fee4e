// The libxml2 side of the XML node objects: the shared document, the node objects' access to
// their libxml2 node, and the capture of libxml2's error messages.
#pragma once

#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "morvex/xml.h"

namespace morvex {

// One parsed document, shared by every node object of it; the last owner frees it.
//
// libxml2 frees only the nodes that are in the tree. Nodes that are outside it (created and
// not yet appended, or unlinked while a node object still refers into them) are kept here and
// freed with the document, so that no node object ever points at freed memory.
class TXmlDocument {
 public:
  // Takes over `doc`. `folder` is the absolute folder of the file it came from (UTF-8), or
  // empty for a document parsed from text.
  TXmlDocument(xmlDocPtr doc, std::string folder);
  ~TXmlDocument();
  TXmlDocument(const TXmlDocument&) = delete;
  TXmlDocument& operator=(const TXmlDocument&) = delete;

  xmlDocPtr Doc() const { return FDoc; }
  const std::string& Folder() const { return FFolder; }

  // `node` has no parent now: kept until the document goes.
  void KeepDetached(xmlNodePtr node) { FDetached.insert(node); }
  // `node`, once kept detached, is back in a tree that frees it.
  void Reattached(xmlNodePtr node) { FDetached.erase(node); }
  // `node` was just unlinked: freed at once unless a node object refers into its subtree.
  void Dispose(xmlNodePtr node);

 private:
  xmlDocPtr FDoc;
  std::string FFolder;
  std::unordered_set<xmlNodePtr> FDetached;
};

// How the routines of this library reach the libxml2 node behind an IXmlNode.
class IXmlNodeInternal : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{E4FDE9C9-371F-480F-857A-E2C9B79F1133}");

  virtual xmlNodePtr XmlNode() = 0;
  virtual const std::shared_ptr<TXmlDocument>& Document() = 0;
};

// A node object for `node` of `doc`.
TComPtr<IXmlNode> WrapXmlNode(const std::shared_ptr<TXmlDocument>& doc, xmlNodePtr node);

// Parses UTF-8 (or self-declaring) bytes into a document node; `url` names the file, or is
// null for text. With `text_is_utf8` any declared encoding is ignored. On failure returns an
// empty pointer and the parser's first error in `error` ("строка N, позиция M: message").
TComPtr<IXmlNode> ParseXmlBytes(std::string_view bytes, const char* url, bool text_is_utf8,
                                std::string folder, std::string& error);

// The most the parser takes in one piece: 2 GiB less one byte.
inline constexpr int64_t kMaxXmlFileSize = INT_MAX;

// Loads the XML file `file` of at most `max_size` bytes (failing with the messages of
// LoadDOMDocument); with `missing_ok`, a file that does not exist gives an empty pointer
// instead.
TComPtr<IXmlNode> LoadXmlFile(const std::filesystem::path& file, bool missing_ok, int64_t max_size);

// While it lives, libxml2's messages on this thread are collected here instead of printed.
class TXmlErrorCapture {
 public:
  TXmlErrorCapture();
  ~TXmlErrorCapture();
  TXmlErrorCapture(const TXmlErrorCapture&) = delete;
  TXmlErrorCapture& operator=(const TXmlErrorCapture&) = delete;

  // Also usable as the error handler of an XPath context.
  static void OnError(void* self, xmlErrorPtr error);
  // The first error (warnings do not count), in Windows-1251: the message, preceded by
  // "строка N, позиция M: " when the error has a place; empty when there was none.
  const std::string& FirstError() const { return FFirst; }

 private:
  xmlStructuredErrorFunc FPrevStructured;
  void* FPrevStructuredCtx;
  xmlGenericErrorFunc FPrevGeneric;
  void* FPrevGenericCtx;
  std::string FFirst;
};

}  // namespace morvex
