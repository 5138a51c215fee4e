// The in-process server as a client sees it: the exports of the built module (loaded with
// dlopen), its class factories, lifetime, registration, the vtables and late binding.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "morvex/classes.h"
#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/interfaces.h"
#include "morvex/morvex_client.h"
#include "morvex/morvex_com.h"
#include "morvex/text.h"
#include "morvex/xml.h"
#include "support/com_client.h"
#include "support/dbf_writer.h"
#include "support/remote_protocol.h"
#include "support/scripted_http_server.h"
#include "support/temp_folder.h"

namespace morvex {
namespace {

namespace fs = std::filesystem;

using testing::GuidText;
using testing::ToGuid;
using testing::ToTGuid;
using testing::TRef;
using testing::Unknown;

// Belongs to no class and no interface, so it serves as the unknown one in both roles.
constexpr GUID kUnknownGuid = {0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8}};

// Loads the built module and reaches it through its exports, which the client base keeps in M.
// Each test gets its own folder and registry file, so registrations do not leak from one test into
// another.
class ServerTest : public ::testing::Test, protected testing::TComClient {
 protected:
  void SetUp() override {
    // Loading comes first, since every other step calls into the module; a failure ends the set-up
    // here.
    ASSERT_EQ(Load(MORVEX_MODULE_FILE), S_OK);
    // The "config" folder does not exist yet. Registration has to create it, and a test that
    // writes the file itself must make the folder first.
    RegistryFile = (Folder.Path() / "config" / "registry.txt").string();
    ::setenv("MORVEX_REGISTRY_FILE", RegistryFile.c_str(), 1);
  }
  void TearDown() override {
    // Every test gives back what it took: nothing of the module may stay alive.
    EXPECT_EQ(M.DllCanUnloadNow(), S_OK);
    ::unsetenv("MORVEX_REGISTRY_FILE");
  }

  testing::TTempFolder Folder;
  std::string RegistryFile;
};

// --- Class factories and lifetime --------------------------------------------------------

TEST_F(ServerTest, ClassObjectOfAnUnknownClassIsNull) {
  // Starts as a pointer that is not null, so the null found afterwards can only have been written
  // by the call.
  void* factory = this;
  EXPECT_EQ(M.DllGetClassObject(&kUnknownGuid, &IID_IClassFactory, &factory),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);
}

// The request for an interface is answered in one of two ways: with a reference that the caller
// has to release, or with an error that leaves the caller's variable alone. An unknown class, by
// contrast, sets the variable to null.
TEST_F(ServerTest, ClassObjectAnswersOnlyTheFactoryInterfaces) {
  GUID morvex = ToGuid(CLASS_Morvex);
  struct TCase {
    const char* Name;
    const IID* Iid;
    HRESULT Result;
  };
  const TCase cases[] = {{"IClassFactory", &IID_IClassFactory, S_OK},
                         {"IUnknown", &IID_IUnknown, S_OK},
                         {"IDispatch", &IID_IDispatch, E_NOINTERFACE},
                         {"IMorvex", &IID_IMorvex, E_NOINTERFACE},
                         {"unknown", &kUnknownGuid, E_NOINTERFACE}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    void* factory = this;
    EXPECT_EQ(M.DllGetClassObject(&morvex, c.Iid, &factory), c.Result);
    // A successful answer comes with a reference, given back here.
    if (c.Result == S_OK)
      static_cast<IUnknown*>(factory)->lpVtbl->Release(static_cast<IUnknown*>(factory));
    else
      EXPECT_EQ(factory, this) << "the target stays untouched";
  }
}

// Part of the classes' contract: the default interface and whether Init is reachable.
struct TClassCase {
  // The bare name, without the library prefix. It is the key by which the tests find the entry in
  // kCoclasses.
  std::string_view Coclass;
  // The tests also compare this address to choose the calls that fit a class, so it must point to
  // the shared constant and not to a copy of it.
  const IID* Default;
  // False for the classes that do not offer IXMLDefinable, the interface that carries Init.
  bool Definable;
};

// The order is free, because entries are looked up by name, but the number must equal that of
// kCoclasses. A class added to the library needs a line here, or the factory test fails at its
// first check.
constexpr TClassCase kClassCases[] = {
    {"Morvex", &IID_IMorvex, true},
    {"RemoteTable", &IID_IMorvexTable, true},
    {"RemoteMorvex", &IID_IMorvex, true},
    {"XMLTable", &IID_IMorvexTable, true},
    {"EmptyTable", &IID_IMorvexTable, false},
    {"MXToMXTable", &IID_IMorvexTable, false},
    {"DBFTable", &IID_IMorvexTable, true},
    {"CodecCalcField", &IID_ICalcField, true},
    {"DateCalcField", &IID_ICalcField, true},
    {"IntLimit", &IID_IMorvexLimit, true},
    {"StrLimit", &IID_IMorvexLimit, true},
    {"HasValueLimit", &IID_IMorvexLimit, true},
    {"IntSetLimit", &IID_IMorvexLimit, true},
    {"SingleLimit", &IID_IMorvexLimit, true},
    {"CurrencyLimit", &IID_IMorvexLimit, true},
    {"FalseLimit", &IID_IMorvexLimit, true},
    {"StrDistinctLimit", &IID_IMorvexLimit, true},
    {"IntCompareLimit", &IID_IMorvexLimit, true},
    {"BooleanLimit", &IID_IMorvexLimit, true},
    {"NotLimit", &IID_IMorvexLimit, true},
    {"DicCalcField", &IID_ICalcField, true},
    {"DefValueField", &IID_ICalcField, true},
    {"SubstituteField", &IID_ICalcField, true},
    {"MulField", &IID_ICalcField, true},
    {"DivField", &IID_ICalcField, true},
    {"AddField", &IID_ICalcField, true},
    {"SubField", &IID_ICalcField, true},
    {"JoinListField", &IID_ICalcField, true},
    {"ExistValueField", &IID_ICalcField, true},
    {"ConValueField", &IID_ICalcField, true},
    {"StrReplaceField", &IID_ICalcField, true},
    {"IntIndex", &IID_IMorvexIndex, true},
    {"TreeIntIndex", &IID_IMorvexIndex, true},
    {"StrIndex", &IID_IMorvexIndex, true},
    {"NoCaseStrIndex", &IID_IMorvexIndex, true},
    {"IntCmp", &IID_IMorvexSort, true},
    {"SingleCmp", &IID_IMorvexSort, true},
    {"CurrencyCmp", &IID_IMorvexSort, true},
    {"StrCmp", &IID_IMorvexSort, true},
    {"HouseStrAsIntCmp", &IID_IMorvexSort, true},
    {"MorvexFactory", &IID_IMorvexFactory, false},
};

// For each class, creates an object through the module and asks it for the interfaces its clients
// rely on.
TEST_F(ServerTest, EveryClassOfTheTypeLibraryHasAFactory) {
  // Equal sizes, together with the search by name below, show that neither list has a class the
  // other lacks.
  ASSERT_EQ(std::size(kClassCases), std::size(kCoclasses));
  // The names known to the library's own object factory tell which classes can really be created.
  std::vector<std::string> names = OskanFactory().ClassNames();
  std::set<std::string> present(names.begin(), names.end());
  for (const TClassCase& c : kClassCases) {
    SCOPED_TRACE(std::string(c.Coclass));
    auto info = std::find_if(std::begin(kCoclasses), std::end(kCoclasses),
                             [&](const TCoclassInfo& i) { return i.Name == c.Coclass; });
    ASSERT_NE(info, std::end(kCoclasses));
    TRef<IUnknown> obj;
    HRESULT hr = Create(info->Clsid, IID_IUnknown, obj);
    if (!present.count(std::string(c.Coclass))) {
      // Registered, but its library class is not built yet.
      EXPECT_EQ(hr, CLASS_E_CLASSNOTAVAILABLE);
      // The message names the class by its ProgID, so a client can tell which one is unavailable.
      EXPECT_NE(LastErrorDescription().find(Win1251ToWide(ProgIdOf(c.Coclass))),
                std::u16string::npos);
      // There is no object to ask for interfaces, so the rest of the loop body is skipped.
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    TRef<IUnknown> face;
    EXPECT_EQ(obj.Query(*c.Default, face), S_OK);
    EXPECT_EQ(obj.Query(IID_ISupportErrorInfo, face), S_OK);
    EXPECT_EQ(obj.Query(IID_IXMLDefinable, face), c.Definable ? S_OK : E_NOINTERFACE);
    // The registry of names is the one class here without late binding; the others answer
    // IDispatch.
    EXPECT_EQ(obj.Query(IID_IDispatch, face), c.Coclass == "MorvexFactory" ? E_NOINTERFACE : S_OK);
  }
}

// A child object (limit, comparator, calculated field, index) made through its class factory
// and never initialised belongs to no view: a call that would read through the view fails with
// a message instead of reaching a null view, and no call crashes.
TEST_F(ServerTest, AChildNeverInitialisedFailsItsCallsWithAMessage) {
  const std::u16string undefined =
      Win1251ToWide(u8"Объект не определен: его Init не вызывался или завершился ошибкой"_w);
  constexpr int32_t kRecord = 16777216;
  for (const TClassCase& c : kClassCases) {
    SCOPED_TRACE(std::string(c.Coclass));
    auto info = std::find_if(std::begin(kCoclasses), std::end(kCoclasses),
                             [&](const TCoclassInfo& i) { return i.Name == c.Coclass; });
    ASSERT_NE(info, std::end(kCoclasses));
    // Each call either succeeds or fails with its message; `reads` marks the calls that need
    // the view (or what Init makes) for every class of the family, which must fail.
    auto check = [&](HRESULT hr, bool reads) {
      if (SUCCEEDED(hr)) {
        EXPECT_FALSE(reads) << "succeeded";
        return;
      }
      const std::u16string message = LastErrorDescription();
      EXPECT_NE(message, u"<none>");
      if (reads) {
        EXPECT_EQ(message, undefined);
      }
    };
    TRef<IUnknown> obj;
    // Classes are told apart by the address of their default interface. Views, tables and the
    // registry match none of the branches, so no object is made for them here.
    if (c.Default == &IID_IMorvexLimit) {
      ASSERT_EQ(Create(info->Clsid, IID_IUnknown, obj), S_OK);
      TRef<::IMorvexLimit> lim;
      ASSERT_EQ(obj.Query(IID_IMorvexLimit, lim), S_OK);
      VARIANT_BOOL res = VARIANT_FALSE;
      // An "and" of no limits passes every record; the false limit needs no view.
      const bool reads = c.Coclass != "BooleanLimit" && c.Coclass != "FalseLimit";
      check(lim->lpVtbl->Meets(lim.Get(), kRecord, &res), reads);
      // The two methods have the same signature, one text result, so one loop covers both. Either
      // outcome is accepted, as long as a failure has a message.
      for (auto method : {lim->lpVtbl->LimitInfo, lim->lpVtbl->SQLLimit}) {
        BSTR text = nullptr;
        const HRESULT hr = method(lim.Get(), &text);
        check(hr, false);
        // Only a successful call hands over a string, so only then is there one to free.
        if (SUCCEEDED(hr)) M.SysFreeString(text);
      }
    } else if (c.Default == &IID_IMorvexSort) {
      ASSERT_EQ(Create(info->Clsid, IID_IUnknown, obj), S_OK);
      TRef<::IMorvexSort> cmp;
      ASSERT_EQ(obj.Query(IID_IMorvexSort, cmp), S_OK);
      VARIANT value;
      // Initialised before the call, so that clearing it afterwards is valid even if the call
      // fails and writes nothing.
      M.VariantInit(&value);
      // Every comparator reads its value through the view, so none may succeed here.
      check(cmp->lpVtbl->GetValue(cmp.Get(), kRecord, &value), true);
      M.VariantClear(&value);
    } else if (c.Default == &IID_ICalcField) {
      ASSERT_EQ(Create(info->Clsid, IID_IUnknown, obj), S_OK);
      TRef<::ICalcField> field;
      ASSERT_EQ(obj.Query(IID_ICalcField, field), S_OK);
      int32_t number = 0;
      VARIANT_BOOL found = VARIANT_FALSE;
      // Fields whose source field is unset answer "no value" without reading.
      check(field->lpVtbl->GetFieldValue(field.Get(), kRecord, vtInteger, &number, &found), false);
      VARIANT value;
      M.VariantInit(&value);
      // The value is an empty variant. The field may refuse it or accept it, but a refusal needs a
      // message.
      check(field->lpVtbl->SetFieldValue(field.Get(), value), false);
    } else if (c.Default == &IID_IMorvexIndex) {
      ASSERT_EQ(Create(info->Clsid, IID_IUnknown, obj), S_OK);
      TRef<::IMorvexIndex> idx;
      ASSERT_EQ(obj.Query(IID_IMorvexIndex, idx), S_OK);
      int32_t key = 5, rec = 0;
      // Set to true beforehand, so the false expected below proves that the call wrote it. An
      // index that was never filled does not fail: it reports that the key is not there.
      VARIANT_BOOL found = VARIANT_TRUE;
      EXPECT_EQ(idx->lpVtbl->GetRecIdByKey(idx.Get(), vtInteger, &key, &rec, &found), S_OK);
      EXPECT_EQ(found, VARIANT_FALSE);
      VARIANT old_value, new_value;
      M.VariantInit(&old_value);
      M.VariantInit(&new_value);
      // Two empty values stand for a change without content; the call may succeed or fail with a
      // message.
      check(idx->lpVtbl->OnDataChange(idx.Get(), kRecord, old_value, new_value), false);
      check(idx->lpVtbl->Clear(idx.Get()), false);
    }
  }
}

// Two things keep the module loaded: living objects and server locks. A class factory does
// neither, so a client that holds only a factory must take a lock.
TEST_F(ServerTest, CanUnloadNowCountsObjectsAndLocks) {
  ASSERT_EQ(M.DllCanUnloadNow(), S_OK);
  TRef<IClassFactory> factory;
  ASSERT_EQ(Factory(CLASS_Morvex, factory), S_OK);
  EXPECT_EQ(M.DllCanUnloadNow(), S_OK) << "a class factory alone does not hold the module";

  TRef<IUnknown> view;
  // The first argument after the factory is the outer object of an aggregation; null asks for an
  // independent one.
  ASSERT_EQ(factory->lpVtbl->CreateInstance(factory.Get(), nullptr, &IID_IUnknown, view.Out()),
            S_OK);
  EXPECT_EQ(M.DllCanUnloadNow(), S_FALSE);
  // The last reference to the only object goes, and with it the reason to stay loaded.
  view.Reset();
  EXPECT_EQ(M.DllCanUnloadNow(), S_OK);

  // The lock belongs to the module and not to the factory it was taken through. It outlasts the
  // release of that factory, and another factory can undo it.
  ASSERT_EQ(factory->lpVtbl->LockServer(factory.Get(), 1), S_OK);
  factory.Reset();
  EXPECT_EQ(M.DllCanUnloadNow(), S_FALSE);
  ASSERT_EQ(Factory(CLASS_Morvex, factory), S_OK);
  ASSERT_EQ(factory->lpVtbl->LockServer(factory.Get(), 0), S_OK);
  EXPECT_EQ(M.DllCanUnloadNow(), S_OK);
}

TEST_F(ServerTest, CreateInstanceRefusesAggregationAndUnknownInterfaces) {
  TRef<IClassFactory> factory;
  ASSERT_EQ(Factory(CLASS_Morvex, factory), S_OK);
  // Any living object will do as the outer one, since the request is refused for the sake of
  // having one at all.
  TRef<IUnknown> outer;
  ASSERT_EQ(Create(CLASS_EmptyTable, IID_IUnknown, outer), S_OK);
  // Not null at first, so that the refused call must have written the null that is checked.
  void* obj = this;
  EXPECT_EQ(factory->lpVtbl->CreateInstance(factory.Get(), outer.Get(), &IID_IUnknown, &obj),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(obj, nullptr);
  // A view is no table, so the interface is refused. The object made on the way must not remain,
  // which the check in TearDown confirms.
  EXPECT_EQ(factory->lpVtbl->CreateInstance(factory.Get(), nullptr, &IID_IMorvexTable, &obj),
            E_NOINTERFACE);
  EXPECT_EQ(obj, nullptr);
}

// The helper is a client's way to get the element that Init of the other classes takes. Here it is
// tried empty, with a broken text, and with a file.
TEST_F(ServerTest, XmlDocumentHelperParsesTextsAndLoadsFiles) {
  TRef<IMorvexXMLDocument> document;
  ASSERT_EQ(Create(ToTGuid(CLSID_XMLDocument), IID_IMorvexXMLDocument, document), S_OK);
  auto* doc = document.Get();
  TRef<IUnknown> element;
  // Asking too early is no error: the call succeeds and gives null.
  ASSERT_EQ(doc->lpVtbl->get_DocumentElement(doc, element.OutTyped()), S_OK);
  EXPECT_FALSE(element) << "nothing loaded yet";

  // The element is left open. The failure must be reported by result and message.
  EXPECT_EQ(doc->lpVtbl->LoadXML(doc, Bstr(u"<a>")), E_FAIL);
  std::u16string expected;
  // The expected message is taken from the library by parsing the same broken text directly. The
  // test thus demands that the message crosses the boundary unchanged, without fixing the words of
  // the parser.
  try {
    CreateDOMDocument("<a>");
  } catch (const EMorvexError& e) {
    expected = Win1251ToWide(e.Message());
  }
  EXPECT_EQ(LastErrorDescription(), expected);

  // The declaration at the top belongs to the document and not to its element, so it is absent
  // from the text that the node gives below.
  fs::path file = Folder.Write("def.xml", "<?xml version=\"1.0\"?><morvex a=\"1\"/>");
  ASSERT_EQ(doc->lpVtbl->Load(doc, Bstr(Utf8ToWide(file.string()))), S_OK);
  ASSERT_EQ(doc->lpVtbl->get_DocumentElement(doc, element.OutTyped()), S_OK);
  TRef<IMorvexXMLNode> node;
  // The element arrives as a plain IUnknown; name and text need the node interface.
  ASSERT_EQ(element.Query(IID_IMorvexXMLNode, node), S_OK);
  BSTR text = nullptr;
  ASSERT_EQ(node->lpVtbl->get_NodeName(node.Get(), &text), S_OK);
  EXPECT_EQ(Text(text), u"morvex");
  ASSERT_EQ(node->lpVtbl->get_Xml(node.Get(), &text), S_OK);
  EXPECT_EQ(Text(text), u"<morvex a=\"1\"/>");
}

// --- Registration ------------------------------------------------------------------------

class RegistrationTest : public ServerTest {
 protected:
  // Reads one value and checks the result of the reading at the same time. Callers that expect
  // S_FALSE, the result for a missing key, make no use of the returned text.
  std::string Query(const std::string& key, HRESULT expected = S_OK) {
    char value[4096];
    EXPECT_EQ(MorvexQueryRegistry(key.c_str(), value, sizeof(value)), expected) << key;
    return value;
  }
  // The file as it is on disk, for the checks of order, repetition and foreign entries that single
  // queries cannot make.
  std::string FileText() {
    std::ifstream in(RegistryFile);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Six characters of prefix and a GUID of 38 with its braces give a key of 44 characters, a
  // length the test of the order relies on.
  static std::string ClassKey(const TGUID& clsid) { return "CLSID\\" + GuidText(ToGuid(clsid)); }
};

// Reads the registrations back in two ways: through the client's lookups, as a program would, and
// from the text of the file.
TEST_F(RegistrationTest, RegistersTheTypeLibraryAndEveryClass) {
  ASSERT_EQ(M.DllRegisterServer(), S_OK);

  CLSID clsid;
  // The way a client starts: from the readable name to the identifier of the class.
  ASSERT_EQ(MorvexCLSIDFromProgID("libMorvex.RemoteTable", &clsid), S_OK);
  EXPECT_EQ(GuidText(clsid), "{5E9D59E5-B97F-481B-A8DF-C5AB57D2E036}");
  EXPECT_EQ(Query(ClassKey(CLASS_RemoteTable) + "\\InprocServer32\\ThreadingModel"), "Apartment");
  // Only some classes declare a threading model. For the view the value must be absent, not empty.
  Query(ClassKey(CLASS_Morvex) + "\\InprocServer32\\ThreadingModel", S_FALSE);
  // Compares the files that the two paths lead to, not their spelling, so a relative or linked
  // path does not disturb the check.
  EXPECT_TRUE(
      fs::equivalent(Query(ClassKey(CLASS_Morvex) + "\\InprocServer32"), MORVEX_MODULE_FILE));
  EXPECT_EQ(Query(ClassKey(CLASS_Morvex) + "\\ProgID"), "libMorvex.Morvex");

  // Name and identifier must match for every class of the library, so that no entry was written
  // under another's number.
  for (const TCoclassInfo& c : kCoclasses) {
    SCOPED_TRACE(std::string(c.Name));
    // The XML document helper is not in this list and is therefore looked up separately after the
    // loop.
    ASSERT_EQ(MorvexCLSIDFromProgID(ProgIdOf(c.Name).c_str(), &clsid), S_OK);
    EXPECT_EQ(clsid, ToGuid(c.Clsid));
  }
  ASSERT_EQ(MorvexCLSIDFromProgID("LIBMORVEX.XMLDOCUMENT", &clsid), S_OK)
      << "keys are compared without regard to letter case";
  EXPECT_EQ(clsid, CLSID_XMLDocument);

  std::string lib = "TypeLib\\{80B57E7B-3D04-4134-9644-4476EF173DD8}\\1.0";
  EXPECT_EQ(Query(lib), "libMorvex Library");
  // The type library is registered as part of the module itself, so both paths lead to the same
  // file; the help folder is the one the module lies in.
  EXPECT_TRUE(fs::equivalent(Query(lib + "\\409\\linux64"), MORVEX_MODULE_FILE));
  EXPECT_TRUE(fs::equivalent(Query(lib + "\\HELPDIR"), fs::path(MORVEX_MODULE_FILE).parent_path()));

  // The classes come in the order their units register them.
  const std::vector<std::string> order = {
      "Morvex",          "EmptyTable",      "MXToMXTable",      "MorvexFactory",    "XMLTable",
      "IntLimit",        "StrLimit",        "IntSetLimit",      "FalseLimit",       "HasValueLimit",
      "SingleLimit",     "CurrencyLimit",   "StrDistinctLimit", "IntCompareLimit",  "BooleanLimit",
      "NotLimit",        "CodecCalcField",  "DateCalcField",    "DicCalcField",     "DefValueField",
      "SubstituteField", "MulField",        "DivField",         "AddField",         "SubField",
      "JoinListField",   "ExistValueField", "ConValueField",    "StrReplaceField",  "IntIndex",
      "TreeIntIndex",    "StrIndex",        "NoCaseStrIndex",   "DBFTable",         "IntCmp",
      "SingleCmp",       "CurrencyCmp",     "StrCmp",           "HouseStrAsIntCmp", "RemoteTable",
      "RemoteMorvex",    "XMLDocument"};
  std::vector<std::string> registered;
  // Picks the lines that name a class itself. Their key is 44 characters long, so the equals sign
  // stands at index 44 and the name starts at 45. Deeper keys, such as those ending in
  // InprocServer32, have the sign further right and are passed over.
  std::istringstream lines(FileText());
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("CLSID\\") && line.find('=') == 44) registered.push_back(line.substr(45));
  EXPECT_EQ(registered, order);

  // A second registration must replace the entries and not append to them, so the two texts have
  // to be identical.
  std::string once = FileText();
  ASSERT_EQ(M.DllRegisterServer(), S_OK);
  EXPECT_EQ(FileText(), once) << "registering again changes nothing";
}

// Registers and unregisters around entries that belong to others and were in the file before.
TEST_F(RegistrationTest, UnregistrationRemovesOnlyOurEntries) {
  // Writing a file does not create its folder, and at this point no registration has made it yet.
  fs::create_directories(fs::path(RegistryFile).parent_path());
  // The third line is the hard one: its name begins with "libMorvex.Morvex", which is a name of
  // ours. Removal has to compare whole keys; a comparison of the beginning would take this entry
  // too.
  std::string theirs =
      "# kept\nCLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32=/opt/other.so\n"
      "libMorvex.MorvexOld\\CLSID={00000000-0000-0000-0000-000000000001}\n";
  std::ofstream(RegistryFile) << theirs;

  ASSERT_EQ(M.DllRegisterServer(), S_OK);
  ASSERT_EQ(M.DllUnregisterServer(), S_OK);

  CLSID clsid;
  EXPECT_EQ(MorvexCLSIDFromProgID("libMorvex.RemoteTable", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(MorvexCLSIDFromProgID("libMorvex.Morvex", &clsid), CO_E_CLASSSTRING);
  // The deeper keys of a class and the type library have to go as well, not just the names.
  Query(ClassKey(CLASS_RemoteTable) + "\\InprocServer32", S_FALSE);
  Query("TypeLib\\{80B57E7B-3D04-4134-9644-4476EF173DD8}\\1.0", S_FALSE);
  std::string text = FileText();
  // The foreign block must survive as one piece, with its comment and its order.
  EXPECT_NE(text.find(theirs), std::string::npos) << text;
  EXPECT_EQ(MorvexCLSIDFromProgID("libMorvex.MorvexOld", &clsid), S_OK);
}

// Nothing was ever registered, so there is nothing to remove. That counts as success and must not
// leave an empty file behind.
TEST_F(RegistrationTest, UnregistrationWithoutARegistryWritesNothing) {
  ASSERT_EQ(M.DllUnregisterServer(), S_OK);
  EXPECT_FALSE(fs::exists(RegistryFile));
}

TEST_F(RegistrationTest, AFileThatCannotBeWrittenFails) {
  // A plain file takes the place where the path needs a folder. The write therefore fails for
  // every user, which missing permissions would not ensure for an administrator.
  std::string blocker = (Folder.Path() / "blocker").string();
  std::ofstream(blocker) << "a file where a folder should be";
  std::string file = blocker + "/registry.txt";
  ::setenv("MORVEX_REGISTRY_FILE", file.c_str(), 1);
  EXPECT_EQ(M.DllRegisterServer(), E_FAIL);
  // The message has to contain the path, so that the user can find what stands in the way.
  EXPECT_NE(LastErrorDescription().find(Utf8ToWide(file)), std::u16string::npos);
}

// The same call is made before and after registration, so the entry in the registry is what makes
// the difference.
TEST_F(RegistrationTest, TheClientHelperCreatesRegisteredClassesOnly) {
  CLSID morvex = ToGuid(CLASS_Morvex);
  TRef<IUnknown> view;
  EXPECT_EQ(MorvexCreateInstance(&morvex, &IID_IMorvex, view.Out()), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(view);
  ASSERT_EQ(M.DllRegisterServer(), S_OK);
  ASSERT_EQ(MorvexCreateInstance(&morvex, &IID_IMorvex, view.Out()), S_OK);
  int32_t level = 0;
  // The holder is typed as IUnknown, but the IMorvex interface was requested, so the pointer has
  // that vtable and the cast only restores its type.
  auto* mx = reinterpret_cast<::IMorvex*>(view.Get());
  EXPECT_EQ(mx->lpVtbl->Level(mx, &level), S_OK);
  // A view that stands on no other view has level 1, even before it is defined.
  EXPECT_EQ(level, 1);
}

// --- A view across the boundary ----------------------------------------------------------

class ViewTest : public ServerTest {
 protected:
  // Opens the same table twice: as Native, through the library's own classes, and as View, through
  // the module as a client would. The tests take the expected values from the first and compare
  // them with the second.
  void SetUp() override {
    ServerTest::SetUp();
    testing::TDbfLayout layout;
    // Three people with a number and a name. The fields come back under lower-case names, and the
    // record at index 1 is Bob with number 2.
    layout.Fields = {{"ID", 'N', 5}, {"NAME", 'C', 10}};
    layout.Records = {{"1", "Ann"}, {"2", "Bob"}, {"3", "Cid"}};
    fs::path file = Folder.Write("people.dbf", testing::DbfImage(layout));
    Definition = "<morvex class=\"MX.Morvex\"><table class=\"MX.DBFTable\" file=\"" +
                 file.string() + "\"/></morvex>";
    Native = Supports<IMorvex>(
        OskanFactory().CreateFromNode(CreateDOMDocument(Definition)->DocumentElement().Get()));
    ASSERT_TRUE(Native);

    ASSERT_EQ(Create(ToTGuid(CLSID_XMLDocument), IID_IMorvexXMLDocument, Document), S_OK);
    ASSERT_EQ(Document->lpVtbl->LoadXML(Document.Get(), Bstr(Utf8ToWide(Definition))), S_OK);
    ASSERT_EQ(Document->lpVtbl->get_DocumentElement(Document.Get(), Element.OutTyped()), S_OK);
    ASSERT_EQ(Create(CLASS_Morvex, IID_IMorvex2, View), S_OK);
    TRef<::IXMLDefinable> definable;
    // A new view has no table; it becomes usable when Init reads the element. Init is reached
    // through a separate interface of the same object.
    ASSERT_EQ(View.Query(IID_IXMLDefinable, definable), S_OK);
    ASSERT_EQ(definable->lpVtbl->Init(definable.Get(), Element.Get()), S_OK);
  }
  // Everything held goes before the base class checks that the module may be unloaded. A derived
  // fixture with further references has to release them before it calls this.
  void TearDown() override {
    Native.Reset();
    View.Reset();
    Element.Reset();
    Document.Reset();
    ServerTest::TearDown();
  }

  // The message the library raises for a call of the native view.
  template <class F>
  std::u16string NativeMessage(F call) {
    // Runs a call on the native view and gives its message as wide text, the form in which the
    // module reports it. If nothing is raised, the returned placeholder makes the comparison fail.
    try {
      call();
    } catch (const EMorvexError& e) {
      return Win1251ToWide(e.Message());
    }
    return u"<no failure>";
  }
  ::IMorvex2* Mx() { return View.Get(); }

  std::string Definition;
  // The reference for expected values and messages.
  TComPtr<IMorvex> Native;
  TRef<IMorvexXMLDocument> Document;
  // The root element of Document. It is kept so that a test can define a second view from it.
  TRef<IUnknown> Element;
  TRef<::IMorvex2> View;
};

// Each call goes straight through the function table, with the result in an out parameter and the
// status as the return value.
TEST_F(ViewTest, VtableCallsReachTheView) {
  int32_t count = -1;
  ASSERT_EQ(Mx()->lpVtbl->FieldCount(Mx(), &count), S_OK);
  EXPECT_EQ(count, Native->FieldCount());
  ASSERT_EQ(Mx()->lpVtbl->RecordCount(Mx(), &count), S_OK);
  EXPECT_EQ(count, 3);

  int32_t name = 0, id = 0, rec = 0;
  ASSERT_EQ(Mx()->lpVtbl->FieldIdByName(Mx(), Bstr(u"NAME"), &name), S_OK);
  // Field names are found without regard to letter case: asked as NAME, the field is the same one
  // the native view knows as "name".
  EXPECT_EQ(name, Native->FieldIdByName(u"name"));
  BSTR field_name = nullptr;
  ASSERT_EQ(Mx()->lpVtbl->FieldName(Mx(), name, &field_name), S_OK);
  EXPECT_EQ(Text(field_name), u"name");
  ASSERT_EQ(Mx()->lpVtbl->RecIdByIdx(Mx(), 1, &rec), S_OK);

  VARIANT value;
  M.VariantInit(&value);
  ASSERT_EQ(Mx()->lpVtbl->FieldValue(Mx(), rec, name, &value), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  // The string carries its own length, which is used here instead of looking for a terminator.
  EXPECT_EQ(std::u16string(value.u.bstrVal, M.SysStringLen(value.u.bstrVal)), u"Bob");
  M.VariantClear(&value);

  // The fast form passes the caller's variable through.
  ASSERT_EQ(Mx()->lpVtbl->FieldIdByName(Mx(), Bstr(u"id"), &id), S_OK);
  // A plain integer of the test, whose address goes through the call together with its type code.
  // No variant is made for the value.
  int32_t number = 0;
  VARIANT_BOOL found = VARIANT_FALSE;
  ASSERT_EQ(Mx()->lpVtbl->GetFieldValue(Mx(), rec, id, vtInteger, &number, &found), S_OK);
  EXPECT_EQ(found, VARIANT_TRUE);
  EXPECT_EQ(number, 2);

  // An unknown name is no failure for this method: it succeeds and clears the flag. FieldIdByName
  // fails for the same name.
  found = VARIANT_TRUE;
  ASSERT_EQ(Mx()->lpVtbl->GetFieldIdByName(Mx(), Bstr(u"nosuch"), &id, &found), S_OK);
  EXPECT_EQ(found, VARIANT_FALSE);
  // A missing place for the result is answered with an error code instead of a write through null.
  EXPECT_EQ(Mx()->lpVtbl->FieldCount(Mx(), nullptr), E_POINTER);
}

TEST_F(ViewTest, AFailureGivesItsMessageThroughTheErrorInformation) {
  int32_t id = 0;
  // The status alone says only that the call failed; the reason is fetched separately below.
  EXPECT_EQ(Mx()->lpVtbl->FieldIdByName(Mx(), Bstr(u"nosuch"), &id), E_FAIL);

  TRef<IErrorInfo> info;
  // Takes the information over, so a second request finds nothing more. This is why the whole
  // content is read from this one object.
  ASSERT_EQ(M.GetErrorInfo(0, info.OutTyped()), S_OK);
  BSTR text = nullptr;
  ASSERT_EQ(info->lpVtbl->GetDescription(info.Get(), &text), S_OK);
  EXPECT_EQ(Text(text), NativeMessage([&] { Native->FieldIdByName(u"nosuch"); }));
  ASSERT_EQ(info->lpVtbl->GetSource(info.Get(), &text), S_OK);
  EXPECT_EQ(Text(text), u"libMorvex.Morvex");
  GUID iid{};
  ASSERT_EQ(info->lpVtbl->GetGUID(info.Get(), &iid), S_OK);
  // The source is the class, and the identifier is that of the interface whose method failed.
  EXPECT_EQ(iid, IID_IMorvex2);
  EXPECT_EQ(M.GetErrorInfo(0, info.OutTyped()), S_FALSE) << "handed over once";
  EXPECT_FALSE(info);

  TRef<ISupportErrorInfo> support;
  ASSERT_EQ(View.Query(IID_ISupportErrorInfo, support), S_OK);
  // Clients ask this before they trust that the error information belongs to the failed call. The
  // view agrees for its own interfaces and declines for that of a table.
  auto supports = [&](const IID& i) {
    return support->lpVtbl->InterfaceSupportsErrorInfo(support.Get(), &i);
  };
  EXPECT_EQ(supports(IID_IMorvex), S_OK);
  EXPECT_EQ(supports(IID_IXMLDefinable), S_OK);
  EXPECT_EQ(supports(IID_IMorvexTable), S_FALSE);
}

// Clients compare objects by their IUnknown pointer, so every interface of an object must lead to
// the same one, and an object must not change its pointer when it crosses the boundary again.
TEST_F(ViewTest, OneIdentityAcrossInterfacesAndCalls) {
  TRef<IUnknown> unknown, again;
  ASSERT_EQ(View.Query(IID_IUnknown, unknown), S_OK);
  TRef<::IXMLDefinable> definable;
  ASSERT_EQ(View.Query(IID_IXMLDefinable, definable), S_OK);
  // The long way round: from the view to another of its interfaces, and from there back to
  // IUnknown.
  ASSERT_EQ(definable.Query(IID_IUnknown, again), S_OK);
  EXPECT_EQ(unknown.Get(), again.Get());
  TRef<::IMorvex> v1;
  ASSERT_EQ(definable.Query(IID_IMorvex, v1), S_OK);
  EXPECT_EQ(Unknown(v1), Unknown(View)) << "IMorvex2 continues the vtable of IMorvex";

  // A library object that crosses twice is one object on this side too.
  TRef<::IMorvexInside> inside;
  ASSERT_EQ(View.Query(IID_IMorvexInside, inside), S_OK);
  TRef<IUnknown> table1, table2;
  // Both references are held at the same time, so equal pointers mean one object and not an
  // address used twice.
  ASSERT_EQ(inside->lpVtbl->Table(inside.Get(), table1.OutTyped()), S_OK);
  ASSERT_EQ(inside->lpVtbl->Table(inside.Get(), table2.OutTyped()), S_OK);
  EXPECT_EQ(table1.Get(), table2.Get());
  TRef<::IMorvexTable> table;
  ASSERT_EQ(table1.Query(IID_IMorvexTable, table), S_OK);
  int32_t count = 0;
  ASSERT_EQ(table->lpVtbl->RecordCount(table.Get(), &count), S_OK);
  EXPECT_EQ(count, 3);

  // ... and so is one that goes in and comes back out.
  TRef<::IMorvexFactory> registry;
  ASSERT_EQ(Create(CLASS_MorvexFactory, IID_IMorvexFactory, registry), S_OK);
  // Hands a module object back to the module, which stores it under a name.
  ASSERT_EQ(
      registry->lpVtbl->RegisterMX(registry.Get(), Bstr(u"people"), unknown.Get(), VARIANT_FALSE),
      S_OK);
  TRef<IUnknown> found;
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(registry->lpVtbl->Find(registry.Get(), Bstr(u"people"), found.OutTyped(), &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);
  // The pointer that went in comes out again, not a new wrapper around it.
  EXPECT_EQ(found.Get(), unknown.Get());
}

// Compares two registries: the one that GetFactory gives, which is shared, and one that a client
// creates for itself.
TEST_F(ViewTest, TheProcessRegistryIsTheOneViewsFindNamesIn) {
  TRef<::IMorvexFactory> registry, again;
  ASSERT_EQ(M.GetFactory(&IID_IMorvexFactory, registry.Out()), S_OK);
  ASSERT_EQ(M.GetFactory(&IID_IUnknown, again.Out()), S_OK);
  EXPECT_EQ(Unknown(registry), Unknown(again)) << "every call gives the same registry";
  TRef<IUnknown> none;
  EXPECT_EQ(M.GetFactory(&IID_IDispatch, none.Out()), E_NOINTERFACE);
  EXPECT_FALSE(none);
  // As with the view's methods, a null target is answered with E_POINTER.
  EXPECT_EQ(M.GetFactory(&IID_IMorvexFactory, nullptr), E_POINTER);

  // A name registered in a registry of its own is no name a definition can stand on ...
  TRef<::IMorvexFactory> own;
  ASSERT_EQ(Create(CLASS_MorvexFactory, IID_IMorvexFactory, own), S_OK);
  ASSERT_EQ(own->lpVtbl->RegisterMX(own.Get(), Bstr(u"people"), Unknown(View), VARIANT_FALSE),
            S_OK);
  // Defines a new view that stands on the name "people" and returns only the result of Init. The
  // steps before it are expected to succeed in both uses, so a failure can be told apart from a
  // name that was not found.
  auto open_based = [&](TRef<::IMorvex>& based) {
    const std::u16string text = u"<morvex class=\"MX.Morvex\" based-on=\"people\"/>";
    TRef<IMorvexXMLDocument> document;
    TRef<IUnknown> element;
    TRef<::IXMLDefinable> definable;
    EXPECT_EQ(Create(ToTGuid(CLSID_XMLDocument), IID_IMorvexXMLDocument, document), S_OK);
    EXPECT_EQ(document->lpVtbl->LoadXML(document.Get(), Bstr(text)), S_OK);
    EXPECT_EQ(document->lpVtbl->get_DocumentElement(document.Get(), element.OutTyped()), S_OK);
    EXPECT_EQ(Create(CLASS_Morvex, IID_IMorvex, based), S_OK);
    EXPECT_EQ(based.Query(IID_IXMLDefinable, definable), S_OK);
    return definable->lpVtbl->Init(definable.Get(), element.Get());
  };
  TRef<::IMorvex> based;
  EXPECT_EQ(open_based(based), E_FAIL);
  // Only the start is fixed; the message goes on inside the parentheses.
  EXPECT_EQ(LastErrorDescription().rfind(u"Не нашли people (", 0), 0u);

  // ... but one registered in the process's registry is.
  ASSERT_EQ(
      registry->lpVtbl->RegisterMX(registry.Get(), Bstr(u"people"), Unknown(View), VARIANT_FALSE),
      S_OK);
  // The same definition as before. Only the registration in the shared registry has changed.
  ASSERT_EQ(open_based(based), S_OK);
  int32_t count = 0, level = 0;
  ASSERT_EQ(based->lpVtbl->RecordCount(based.Get(), &count), S_OK);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(based->lpVtbl->Level(based.Get(), &level), S_OK);
  // The view named "people" has level 1, and the one standing on it has one more.
  EXPECT_EQ(level, 2);
  based.Reset();
  // The shared registry holds the view for as long as the name is registered. Without this step
  // the view would outlive the test, and the unload check in TearDown would fail.
  ASSERT_EQ(registry->lpVtbl->UnRegisterMX(registry.Get(), Bstr(u"people")), S_OK);
}

// A client's event receiver: counts its references and the notifications it gets.
struct TClientReceiver {
  ::IMorvexEventReceiver Face{&kVtbl};
  // Begins with the one reference of the test, which keeps the object as a local variable. Nothing
  // is deleted at zero, so the count can simply be read afterwards.
  uint32_t Refs = 1;

  // Works because Face is the first member and so has the address of the whole object. A member
  // placed before it would make this cast wrong.
  static TClientReceiver* Of(::IMorvexEventReceiver* p) {
    return reinterpret_cast<TClientReceiver*>(p);
  }
  // Answers its own interface and IUnknown with the same pointer and counts the new reference; any
  // other request gets null and leaves the count alone.
  static HRESULT QueryInterface(::IMorvexEventReceiver* self, const IID* iid, void** ppv) {
    if (*iid == IID_IUnknown || *iid == IID_IMorvexEventReceiver) {
      ++Of(self)->Refs;
      *ppv = self;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  static uint32_t AddRef(::IMorvexEventReceiver* self) { return ++Of(self)->Refs; }
  static uint32_t Release(::IMorvexEventReceiver* self) { return --Of(self)->Refs; }
  // Stores the codes in the order of arrival, so a test can check the sequence and not only the
  // number.
  static HRESULT Notify(::IMorvexEventReceiver* self, uint8_t code) {
    Of(self)->Codes.push_back(code);
    return S_OK;
  }
  // The entries must follow the order of the interface, because the module calls them by position.
  static constexpr IMorvexEventReceiverVtbl kVtbl = {&QueryInterface, &AddRef, &Release, &Notify};

  std::vector<int> Codes;
};

// The receiver is an object of the client, so here the module is the side that must count
// references correctly.
TEST_F(ViewTest, AClientObjectIsHeldWhileTheViewKeepsIt) {
  TClientReceiver receiver;
  TRef<::IMorvexEventSender> sender;
  ASSERT_EQ(View.Query(IID_IMorvexEventSender, sender), S_OK);
  ASSERT_EQ(
      sender->lpVtbl->SetEventReceiver(sender.Get(), reinterpret_cast<IUnknown*>(&receiver.Face)),
      S_OK);
  // The exact number is left to the module; what matters is that it holds at least one of its own.
  EXPECT_GT(receiver.Refs, 1u);
  // Both the sender interface and View are references to the same view, so the view ends only when
  // both are gone. The count then returns to that of the test, which shows that nothing was
  // released too often or forgotten.
  sender.Reset();
  View.Reset();
  Native.Reset();
  EXPECT_EQ(receiver.Refs, 1u);
}

// Takes the remote table from definition to values through the module, against a server that
// answers from local data, and then puts a view on top of the same server.
TEST_F(ServerTest, ARemoteTableWorksThroughItsVtables) {
  // Declared before the server, whose handler refers to it, so it is destroyed after the server.
  testing::TScriptedRemoteTable data({"name"}, true);
  // The first number of a record is its key; the second record's key, 9, is read back through the
  // table below.
  data.AddRecord(7, {testing::TBinValue::String("Ann")});
  data.AddRecord(9, {testing::TBinValue::String("Bob")});
  testing::TScriptedHttpServer server(
      [&](const testing::THttpRequest& r) { return data.Answer(r); });
  testing::TRemoteDefinition def;
  def.Host = server.Host();

  // The table itself, initialised from a node of the XML document helper.
  TRef<IMorvexXMLDocument> document;
  TRef<IUnknown> element;
  ASSERT_EQ(Create(ToTGuid(CLSID_XMLDocument), IID_IMorvexXMLDocument, document), S_OK);
  ASSERT_EQ(document->lpVtbl->LoadXML(document.Get(), Bstr(Utf8ToWide(def.Xml()))), S_OK);
  ASSERT_EQ(document->lpVtbl->get_DocumentElement(document.Get(), element.OutTyped()), S_OK);
  TRef<::IMorvexTable> table;
  ASSERT_EQ(Create(CLASS_RemoteTable, IID_IMorvexTable, table), S_OK);
  TRef<::IXMLDefinable> definable;
  ASSERT_EQ(table.Query(IID_IXMLDefinable, definable), S_OK);
  ASSERT_EQ(definable->lpVtbl->Init(definable.Get(), element.Get()), S_OK);
  TClientReceiver receiver;
  TRef<::IMorvexEventSender> sender;
  ASSERT_EQ(table.Query(IID_IMorvexEventSender, sender), S_OK);
  ASSERT_EQ(
      sender->lpVtbl->SetEventReceiver(sender.Get(), reinterpret_cast<IUnknown*>(&receiver.Face)),
      S_OK);

  int32_t count = 0;
  ASSERT_EQ(table->lpVtbl->FieldCount(table.Get(), &count), S_OK);
  // One field was declared, but the table reports three, with "name" at index 1.
  EXPECT_EQ(count, 3);
  BSTR name = nullptr;
  ASSERT_EQ(table->lpVtbl->FieldName(table.Get(), 1, &name), S_OK);
  EXPECT_EQ(Text(name), u"name");
  ASSERT_EQ(table->lpVtbl->RecordCount(table.Get(), &count), S_OK);
  EXPECT_EQ(count, 2);
  int32_t key = 0;
  VARIANT_BOOL found = VARIANT_FALSE;
  // The field number -2 gives the key of the record, here that of the second one.
  ASSERT_EQ(table->lpVtbl->GetFieldValue(table.Get(), 1, -2, vtInteger, &key, &found), S_OK);
  EXPECT_EQ(found, VARIANT_TRUE);
  EXPECT_EQ(key, 9);
  // The codes of the calls so far, in order. Both arrived in the client's object through its
  // function table.
  EXPECT_EQ(receiver.Codes, (std::vector<int>{2, 3}));
  // CurEditRecIdx fails as the table says, through the error information.
  EXPECT_EQ(table->lpVtbl->CurEditRecIdx(table.Get(), &count), E_FAIL);
  EXPECT_EQ(LastErrorDescription(), u"TRemoteTable.CurEditRecIdx: Не реализовано, только чтение");
  // All three references lead to the same table, so all must go before it is destroyed and gives
  // up the receiver.
  sender.Reset();
  definable.Reset();
  table.Reset();

  // A view over a remote table reads its values as over any table.
  ASSERT_EQ(document->lpVtbl->LoadXML(document.Get(), Bstr(Utf8ToWide(def.ViewXml()))), S_OK);
  ASSERT_EQ(document->lpVtbl->get_DocumentElement(document.Get(), element.OutTyped()), S_OK);
  TRef<::IMorvex> view;
  ASSERT_EQ(Create(CLASS_Morvex, IID_IMorvex, view), S_OK);
  ASSERT_EQ(view.Query(IID_IXMLDefinable, definable), S_OK);
  ASSERT_EQ(definable->lpVtbl->Init(definable.Get(), element.Get()), S_OK);
  int32_t rec = 0, fld = 0;
  // Index 0 is the first record in the order in which the records were added.
  ASSERT_EQ(view->lpVtbl->RecIdByIdx(view.Get(), 0, &rec), S_OK);
  ASSERT_EQ(view->lpVtbl->FieldIdByName(view.Get(), Bstr(u"name"), &fld), S_OK);
  VARIANT value;
  M.VariantInit(&value);
  ASSERT_EQ(view->lpVtbl->FieldValue(view.Get(), rec, fld, &value), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(value.u.bstrVal, M.SysStringLen(value.u.bstrVal)), u"Ann");
  M.VariantClear(&value);
  // The view has a table of its own and never knew the receiver. A count of 1 shows that the first
  // table gave its reference back when it was released.
  EXPECT_EQ(receiver.Refs, 1u);
}

// --- Late binding ------------------------------------------------------------------------

class DispatchTest : public ViewTest {
 protected:
  // Adds the IDispatch of the view, by which hosts call members by name instead of through the
  // function table.
  void SetUp() override {
    ViewTest::SetUp();
    ASSERT_EQ(View.Query(IID_IDispatch, Disp), S_OK);
    // A plain pointer without a reference of its own. Whatever it points to has to be held
    // elsewhere while calls are made.
    Target = Disp.Get();
  }
  void TearDown() override {
    // One more reference to the view, so it has to go before the base class releases the rest and
    // checks the module.
    Disp.Reset();
    ViewTest::TearDown();
  }

  // The interface wants an array of writable strings although it only reads them, hence the cast.
  DISPID Id(const char16_t* name) {
    OLECHAR* names[] = {const_cast<OLECHAR*>(name)};
    DISPID id = 0;
    EXPECT_EQ(Target->lpVtbl->GetIDsOfNames(Target, &IID_NULL, names, 1, 0, &id), S_OK);
    return id;
  }

  // Calls Target by name; `args` in parameter order (reversed here into rgvarg).
  HRESULT Call(const char16_t* name, std::vector<VARIANT> args, VARIANT* result,
               uint16_t flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET, EXCEPINFO* excep = nullptr,
               uint32_t* arg_err = nullptr) {
    // Invoke expects the last argument first. The tests write them in the natural order, which
    // matters again when an error gives the position of an argument.
    std::reverse(args.begin(), args.end());
    // A property assignment has to mark its value with this special identifier as a named
    // argument. Other calls pass no named arguments.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{args.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                      static_cast<uint32_t>(args.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    // The result starts out empty. Members without a result are called with null here.
    if (result) M.VariantInit(result);
    return Target->lpVtbl->Invoke(Target, Id(name), &IID_NULL, 0, flags, &params, result, excep,
                                  arg_err);
  }
  static VARIANT I4(int32_t v) {
    VARIANT r{};
    r.vt = VT_I4;
    r.u.lVal = v;
    return r;
  }
  VARIANT Str(std::u16string_view text) {
    VARIANT r{};
    r.vt = VT_BSTR;
    r.u.bstrVal = Bstr(text);
    return r;
  }
  // For members that return an integer. The type of the result is checked too, because reading the
  // number from another kind of variant would give nonsense.
  int32_t CallInt(const char16_t* name, std::vector<VARIANT> args = {}) {
    VARIANT result;
    EXPECT_EQ(Call(name, std::move(args), &result), S_OK) << WideToUtf8(name);
    EXPECT_EQ(result.vt, VT_I4) << WideToUtf8(name);
    return result.u.lVal;
  }

  TRef<IDispatch> Disp;
  // What Call calls: the view's IDispatch unless a test points it elsewhere.
  IDispatch* Target = nullptr;
};

// Covers the step before each late-bound call: turning a name into a number. The numbers are part
// of the contract, since a client may store them.
TEST_F(DispatchTest, NamesGiveTheMemberIdentifiers) {
  struct TCase {
    const char16_t* Name;
    DISPID Id;
  };
  // Some names are written in other letter case on purpose; they must give the same numbers.
  const TCase cases[] = {{u"Level", 1},        {u"fieldcount", 2},   {u"FIELDNAME", 4},
                         {u"RecordCount", 11}, {u"RecIdByKey", 15},  {u"FieldValue", 19},
                         {u"LimXML", 27},      {u"SortXml", 28},     {u"SetLimXmlEx", 30},
                         {u"ToggleMark", 48},  {u"GetAllMarks", 56}, {u"ShowOnlyMarked", 57}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.Name));
    EXPECT_EQ(Id(c.Name), c.Id);
  }

  // A name that is not found reports an error and also marks its place in the array, so the caller
  // can see which name it was.
  OLECHAR* unknown[] = {const_cast<OLECHAR*>(u"NoSuchMember")};
  DISPID id = 0;
  EXPECT_EQ(Disp->lpVtbl->GetIDsOfNames(Disp.Get(), &IID_NULL, unknown, 1, 0, &id),
            DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  // A host may ask for a member together with its parameter names. Parameter names are not known
  // here: the member still gets its number, 4, while the second place is marked as unknown.
  OLECHAR* with_param[] = {const_cast<OLECHAR*>(u"FieldName"), const_cast<OLECHAR*>(u"fld_id")};
  DISPID ids[2] = {0, 0};
  EXPECT_EQ(Disp->lpVtbl->GetIDsOfNames(Disp.Get(), &IID_NULL, with_param, 2, 0, ids),
            DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 4);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);

  // The members of the object's other interfaces are reachable from its IDispatch too, and
  // each interface's own IDispatch has its own identifiers.
  EXPECT_GE(Id(u"Init"), 65536);
  // The same object asked through another interface. There, Init has the number 1, in contrast to
  // the high number it has in the view's own numbering.
  TRef<IDispatch> definable;
  ASSERT_EQ(View.Query(IID_IXMLDefinable, definable), S_OK);
  OLECHAR* init[] = {const_cast<OLECHAR*>(u"init")};
  ASSERT_EQ(definable->lpVtbl->GetIDsOfNames(definable.Get(), &IID_NULL, init, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 1);
}

// Goes through the argument forms that scripting hosts use, and checks each result against the
// native view or the known rows.
TEST_F(DispatchTest, AHostDrivesTheViewByName) {
  EXPECT_EQ(CallInt(u"FieldCount"), Native->FieldCount());
  EXPECT_EQ(CallInt(u"RecordCount"), 3);
  int32_t name = CallInt(u"FieldIdByName", {Str(u"name")});
  EXPECT_EQ(name, Native->FieldIdByName(u"name"));

  // Small numbers come as VT_I2 from scripting hosts, variables as byref variants.
  VARIANT index{};
  // A 16-bit integer where the method takes 32 bits; it has to be converted. Index 2 is the third
  // record, Cid.
  index.vt = VT_I2;
  index.u.iVal = 2;
  int32_t rec = CallInt(u"RecIdByIdx", {index});
  // The argument below only points to this variant, so it has to live until the call is over.
  VARIANT held = I4(name);
  VARIANT by_ref{};
  by_ref.vt = VT_BYREF | VT_VARIANT;
  by_ref.u.pvarVal = &held;
  VARIANT value;
  ASSERT_EQ(Call(u"FieldValue", {I4(rec), by_ref}, &value), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(value.u.bstrVal, M.SysStringLen(value.u.bstrVal)), u"Cid");
  M.VariantClear(&value);

  // An out parameter through a byref variant.
  int32_t found_id = 0;
  VARIANT out{};
  out.vt = VT_BYREF | VT_I4;
  // The method writes through this address, so the number arrives in found_id, while the yes or no
  // is the result of the call.
  out.u.plVal = &found_id;
  VARIANT found;
  ASSERT_EQ(Call(u"GetFieldIdByName", {Str(u"id"), out}, &found), S_OK);
  EXPECT_EQ(found.vt, VT_BOOL);
  EXPECT_EQ(found.u.boolVal, VARIANT_TRUE);
  EXPECT_EQ(found_id, Native->FieldIdByName(u"id"));

  // A property put and get, and methods without result.
  ASSERT_EQ(Call(u"ToggleMark", {I4(rec)}, nullptr), S_OK);
  EXPECT_EQ(CallInt(u"MarkedCount"), 1);
  VARIANT yes{};
  yes.vt = VT_BOOL;
  yes.u.boolVal = VARIANT_TRUE;
  // The same name is used for writing and reading; the flags decide which is meant.
  ASSERT_EQ(Call(u"ShowOnlyMarked", {yes}, nullptr, DISPATCH_PROPERTYPUT), S_OK);
  ASSERT_EQ(Call(u"ShowOnlyMarked", {}, &value, DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(value.vt, VT_BOOL);
  EXPECT_EQ(value.u.boolVal, VARIANT_TRUE);
  EXPECT_EQ(CallInt(u"RecordCount"), 1);
}

// Init belongs to another interface of the view, yet a host with nothing but IDispatch can define
// a new view with it.
TEST_F(DispatchTest, InitByNameFromTheObjectsDispatch) {
  TRef<IDispatch> other;
  ASSERT_EQ(Create(CLASS_Morvex, IID_IDispatch, other), S_OK);
  // Later calls go to the new object. It is held by the local reference, which lasts to the end of
  // the test.
  Target = other.Get();
  VARIANT node{};
  node.vt = VT_UNKNOWN;
  // The variant borrows the pointer without a reference; the fixture holds the element during the
  // call.
  node.u.punkVal = Element.Get();
  ASSERT_EQ(Call(u"Init", {node}, nullptr, DISPATCH_METHOD), S_OK);
  EXPECT_EQ(CallInt(u"RecordCount"), 3);
}

// Each wrong call has its own result, so a host can tell a wrong count from a wrong type or a
// missing member.
TEST_F(DispatchTest, BadCallsAnswerTheirResults) {
  // A valid record, so that the rows fail for the reason they name and not because of the record.
  int32_t rec = Native->RecIdByIdx(0);
  struct TCase {
    const char* Name;
    const char16_t* Member;
    std::vector<VARIANT> Args;
    HRESULT Result;
    uint32_t ArgErr;
  };
  // The position 99 means that nothing was written, as with a wrong number of arguments. A wrong
  // type reports the position in the reversed array: in all three such rows the bad argument is
  // the last one, which has position 0.
  const TCase cases[] = {
      {"too many arguments", u"FieldCount", {I4(1)}, DISP_E_BADPARAMCOUNT, 99},
      {"too few arguments", u"FieldValue", {I4(rec)}, DISP_E_BADPARAMCOUNT, 99},
      {"text for an integer", u"FieldValue", {I4(rec), Str(u"abc")}, DISP_E_TYPEMISMATCH, 0},
      {"out parameter not byref", u"GetFieldIdByName", {Str(u"id"), I4(0)}, DISP_E_TYPEMISMATCH, 0},
      {"raw address", u"GetFieldValue", {I4(rec), I4(1), I4(3), I4(0)}, DISP_E_TYPEMISMATCH, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A value that no position here can have, so an untouched variable is recognised.
    uint32_t arg_err = 99;
    VARIANT result;
    EXPECT_EQ(Call(c.Member, c.Args, &result, DISPATCH_METHOD, nullptr, &arg_err), c.Result);
    EXPECT_EQ(arg_err, c.ArgErr);
  }

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // No member of this interface has the number 26, although its neighbours exist.
  EXPECT_EQ(Disp->lpVtbl->Invoke(Disp.Get(), 26, &IID_NULL, 0, DISPATCH_METHOD, &none, nullptr,
                                 nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  // Number 2 is FieldCount and would work, but this argument is reserved and must be the null
  // identifier.
  EXPECT_EQ(Disp->lpVtbl->Invoke(Disp.Get(), 2, &IID_IMorvex, 0, DISPATCH_METHOD, &none, nullptr,
                                 nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  // RecordCount is a method and cannot be assigned to, so the flag for a property put finds no
  // member.
  EXPECT_EQ(Call(u"RecordCount", {}, nullptr, DISPATCH_PROPERTYPUT), DISP_E_MEMBERNOTFOUND);
}

// Late binding has its own channel for failures: the call returns a general code, and the cause
// stands in the structure that the caller passed.
TEST_F(DispatchTest, AFailingMemberReportsItsMessage) {
  EXCEPINFO excep{};
  VARIANT result;
  ASSERT_EQ(Call(u"FieldIdByName", {Str(u"nosuch")}, &result, DISPATCH_METHOD, &excep),
            DISP_E_EXCEPTION);
  std::u16string expected = NativeMessage([&] { Native->FieldIdByName(u"nosuch"); });
  // The code that the direct call through the function table would have returned.
  EXPECT_EQ(excep.scode, E_FAIL);
  EXPECT_EQ(Text(excep.bstrDescription), expected);
  EXPECT_EQ(Text(excep.bstrSource), u"libMorvex.Morvex");
  // The call may leave this text null; freeing null is allowed.
  M.SysFreeString(excep.bstrHelpFile);
  // The message is available through the general error information as well, for hosts that look
  // there.
  EXPECT_EQ(LastErrorDescription(), expected);
}

}  // namespace
}  // namespace morvex
