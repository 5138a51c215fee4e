/*
 * Decides from one command-line argument what kind of source it names, then builds or loads the
 * view for it. ParseSource only inspects text: a URL is split into host, script folder, table and
 * settings, and anything malformed raises EUsage before a view is created. OpenSource then writes
 * a small XML definition in memory for a dBASE file or a remote table and gives it to the library,
 * while a definition file is opened by its path. Strings stay in UTF-8 in TSource and become
 * Windows-1251 on their way to the library.
 */
#include "view_source.h"

#include <algorithm>

#include "morvex/factory.h"
#include "morvex/text.h"
#include "morvex/xml.h"
#include "options.h"

namespace mxview {

namespace {

using morvex::IXmlNode;
using morvex::TComPtr;

constexpr std::string_view kScript = "getdata.fpsp";

// Where each setting of a URL goes in the definition of the remote table: a child element or
// an attribute of the table element or of its get-data element.
struct TSetting {
  std::string_view Name;
  bool OnGetData;
  bool Attribute;
};
// Serves twice: ParseUrl accepts only the names listed here, and RemoteDefinition reads from the
// flags where the value goes. So fetch-count becomes a child element of get-data, connect-timeout
// an attribute of get-data, and init-all an attribute of the table. A new setting needs a row
// here, and its name in ParseUrl's error text, which is written out by hand.
constexpr TSetting kSettings[] = {
    {"key-field", false, false},           {"keep-full-index", false, true},
    {"fetch-index-and-data", false, true}, {"init-all", false, true},
    {"fetch-count", true, false},          {"use-synapse-http", true, false},
    {"get-request-http", true, false},     {"connect-timeout", true, true},
    {"idle-timeout", true, true},
};

bool StartsWithNoCase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && morvex::SameAsciiText(text.substr(0, start.size()), start);
}

// Returns -1 for a character that is no hex digit, which Decode uses as its validity test.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query part decoded: "+" a blank, "%XY" a byte.
std::string Decode(std::string_view part, std::string_view url) {
  std::string out;
  for (size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '+') {
      out += ' ';
    } else if (part[i] != '%') {
      out += part[i];
    } else if (i + 2 < part.size() && HexDigit(part[i + 1]) >= 0 && HexDigit(part[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A. A multi-byte UTF-8 character is put together
      // from several such bytes.
      out += static_cast<char>(HexDigit(part[i + 1]) * 16 + HexDigit(part[i + 2]));
      i += 2;
    } else {
      throw EUsage("the URL " + std::string(url) + " holds a \"%\" that is no %XY");
    }
  }
  return out;
}

TSource ParseUrl(std::string_view url) {
  TSource source;
  source.Kind = TSource::TKind::Remote;
  source.Path = std::string(url);
  const size_t scheme_end = url.find("://") + 3;
  const size_t path_at = url.find('/', scheme_end);
  const size_t query_at = url.find('?');
  // A first slash that comes after the "?" belongs to the query, so such a URL has no path.
  // Without a "?" query_at is npos and the comparison cannot fail.
  if (path_at == std::string_view::npos || path_at == scheme_end || path_at > query_at)
    throw EUsage("the URL " + std::string(url) + " names no server and script");
  source.Host = std::string(url.substr(0, path_at));
  const std::string_view path = url.substr(path_at, query_at - path_at);
  // The size test comes first because the index of the preceding character would otherwise wrap
  // around. Requiring a slash there rejects a longer name such as "/mygetdata.fpsp". The script
  // name is compared with letter case.
  if (path.size() <= kScript.size() || !path.ends_with(kScript) ||
      path[path.size() - kScript.size() - 1] != '/')
    throw EUsage("the URL " + std::string(url) + " is not one of the script " +
                 std::string(kScript));
  source.CgiBin = std::string(path.substr(0, path.size() - kScript.size()));
  std::string_view query =
      query_at == std::string_view::npos ? std::string_view() : url.substr(query_at + 1);
  // The fragment is cut off while the query is still encoded, so a "%23" inside a value survives
  // as data.
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (item.empty()) continue;
    // Items are split at "&" and at the first "=" before decoding, so "%26" and "%3D" stay part of
    // a value, as does any later "=". An item without "=" gets an empty value.
    const size_t eq = item.find('=');
    const std::string name = Decode(item.substr(0, eq), url);
    const std::string value =
        eq == std::string_view::npos ? std::string() : Decode(item.substr(eq + 1), url);
    const bool known =
        name == "table-name" || std::any_of(std::begin(kSettings), std::end(kSettings),
                                            [&](const TSetting& s) { return s.Name == name; });
    if (!known)
      throw EUsage("the URL's parameter \"" + name +
                   "\" is no setting of a remote table (table-name, key-field, fetch-count, "
                   "connect-timeout, idle-timeout, keep-full-index, fetch-index-and-data, "
                   "init-all, use-synapse-http, get-request-http)");
    const bool twice = name == "table-name"
                           ? !source.Table.empty()
                           : std::any_of(source.Settings.begin(), source.Settings.end(),
                                         [&](const auto& s) { return s.first == name; });
    if (twice) throw EUsage("the URL gives \"" + name + "\" twice");
    if (name == "table-name")
      source.Table = value;
    else
      source.Settings.emplace_back(name, value);
  }
  if (source.Table.empty()) throw EUsage("the URL " + std::string(url) + " names no table-name");
  return source;
}

TComPtr<IXmlNode> AddElement(IXmlNode* parent, std::string_view name, std::string_view text) {
  TComPtr<IXmlNode> element = parent->AppendChild(parent->CreateElement(name).Get());
  // Empty text leaves the element without a text call, which is how the container elements are
  // made.
  if (!text.empty()) element->SetText(text);
  return element;
}

// <morvex class="MX.Morvex" lim-and-sort-in-based-mx="1"><based-on><morvex
// class="MX.RemoteMorvex"><table class="MX.RemoteTable">...</table></morvex></based-on></morvex>
TComPtr<IXmlNode> RemoteDefinition(const TSource& source) {
  TComPtr<IXmlNode> top =
      morvex::CreateDOMDocument(
          R"(<morvex class="MX.Morvex" lim-and-sort-in-based-mx="1"><based-on>)"
          R"(<morvex class="MX.RemoteMorvex"><table class="MX.RemoteTable"/></morvex>)"
          R"(</based-on></morvex>)")
          ->DocumentElement();
  TComPtr<IXmlNode> table = top->SelectSingleNode("based-on/morvex/table");
  AddElement(table.Get(), "table-name", morvex::Utf8ToWin1251(source.Table));
  TComPtr<IXmlNode> get_data = AddElement(table.Get(), "get-data", "");
  AddElement(get_data.Get(), "host", morvex::Utf8ToWin1251(source.Host));
  AddElement(get_data.Get(), "cgi-bin", morvex::Utf8ToWin1251(source.CgiBin));
  morvex::SetAttr(AddElement(get_data.Get(), "proxy", "").Get(), "enabled", false);
  morvex::SetAttr(AddElement(get_data.Get(), "packer", "").Get(), "class", "MX.Packer");
  for (const auto& [name, value] : source.Settings) {
    // The result is dereferenced without an end check, so every name in Settings must be in
    // kSettings; ParseUrl guarantees that for the sources it fills.
    const TSetting& setting = *std::find_if(std::begin(kSettings), std::end(kSettings),
                                            [&](const TSetting& s) { return s.Name == name; });
    IXmlNode* owner = setting.OnGetData ? get_data.Get() : table.Get();
    const std::string text = morvex::Utf8ToWin1251(value);
    // Marked records are kept on the server by their key.
    if (name == "key-field") {
      morvex::SetAttr(top.Get(), "sql-marked-field-name", text);
      // The parent of the table is the inner remote view, so the outer view and the one it is
      // based on get the same key field name.
      morvex::SetAttr(table->SelectSingleNode("..").Get(), "sql-marked-field-name", text);
    }
    if (setting.Attribute)
      morvex::SetAttr(owner, name, text);
    else
      AddElement(owner, name, text);
  }
  return top;
}

TComPtr<IXmlNode> DbfDefinition(const TSource& source) {
  TComPtr<IXmlNode> top = morvex::CreateDOMDocument(
                              R"(<morvex class="MX.Morvex"><table class="MX.DBFTable"/></morvex>)")
                              ->DocumentElement();
  morvex::SetAttr(top->SelectSingleNode("table").Get(), "file", morvex::Utf8ToWin1251(source.Path));
  return top;
}

}  // namespace

TSource ParseSource(std::string_view argument) {
  if (StartsWithNoCase(argument, "http://") || StartsWithNoCase(argument, "https://"))
    return ParseUrl(argument);
  TSource source;
  source.Path = std::string(argument);
  constexpr std::string_view dbf = ".dbf";
  // The strict comparison needs at least one character before the ending; a bare ".dbf" is treated
  // as a definition file.
  if (argument.size() > dbf.size() &&
      morvex::SameAsciiText(argument.substr(argument.size() - dbf.size()), dbf))
    source.Kind = TSource::TKind::Dbf;
  return source;
}

TComPtr<morvex::IMorvex> OpenSource(const TSource& source) {
  switch (source.Kind) {
    case TSource::TKind::Dbf:
      return morvex::CreateView(DbfDefinition(source).Get());
    case TSource::TKind::Remote:
      return morvex::CreateView(RemoteDefinition(source).Get());
    case TSource::TKind::Definition:
      // Leaves the switch for the call below, which reads the definition from disk instead of
      // building one.
      break;
  }
  return morvex::OpenViewFile(morvex::Utf8ToWin1251(source.Path));
}

}  // namespace mxview
