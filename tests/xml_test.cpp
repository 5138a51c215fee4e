/*
 * Checks the XML layer through its public functions: parsing from text and from files, XPath
 * selection with typed reads, edits and node lifetimes, and object references held in attributes.
 * The library's strings are Windows-1251, so expected values are UTF-8 literals passed through _w
 * or Cp1251 and compared byte for byte. Tests build a small document, act on it through IXmlNode
 * or the helper functions, then compare Xml(), Text() or a name list. Expected failures go through
 * FailureOf, which turns the exception into text that can be matched.
 */
#include "morvex/xml.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "morvex/errors.h"
#include "morvex/text.h"
#include "support/temp_folder.h"

namespace morvex {
namespace {

namespace fs = std::filesystem;
using testing::TTempFolder;

// The message of the EMorvexError that `f` raises; fails the test when it raises none.
template <class F>
std::string FailureOf(F&& f) {
  // Only EMorvexError is caught; another exception type leaves this function and fails the calling
  // test.
  try {
    f();
  } catch (const EMorvexError& e) {
    return e.Message();
  }
  // ADD_FAILURE does not stop the test, so the caller goes on and compares against an empty
  // message.
  ADD_FAILURE() << "no failure raised";
  return {};
}

// Joins names in list order, so one comparison checks count, order and kind of node: two fields
// give "field,field", and an empty list gives "".
std::string Names(const TXmlNodeList& nodes) {
  std::string out;
  for (const auto& n : nodes) out += (out.empty() ? "" : ",") + n->NodeName();
  return out;
}

// For strings that are not _w literals, such as table entries and paths built at run time.
std::string Cp1251(std::string_view utf8) { return Utf8ToWin1251(utf8); }

// Six letters make 6 bytes in Windows-1251 but 12 in UTF-8, so an unconverted result cannot
// compare equal. The letter ё sits outside the run А to я in Windows-1251, which also exercises a
// character that simple range arithmetic would miss.
constexpr std::string_view kYellow = u8"Жёлтый"_w;

TEST(XmlParseTest, CreateDOMDocumentReadsWindows1251TextWhateverItDeclares) {
  // The bytes after the declaration are Windows-1251 in each round. Obeying the UTF-8 declaration
  // would make the Cyrillic malformed, so the third entry proves that the declaration is
  // overridden.
  const char* declarations[] = {
      "",
      "<?xml version=\"1.0\"?>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>",
  };
  for (const char* decl : declarations) {
    SCOPED_TRACE(decl);
    std::string text = std::string(decl) + std::string(u8"<a x=\"Жёлтый\">Жёлтый<b/></a>"_w);
    // The document pointer is a temporary that dies at the end of this statement; the root node
    // alone has to keep the tree alive.
    TComPtr<IXmlNode> root = CreateDOMDocument(text)->DocumentElement();
    // The empty default differs from kYellow, so a missing attribute cannot pass as a match.
    EXPECT_EQ(NodeAsStr(root.Get(), "@x", ""), kYellow);
    EXPECT_EQ(root->Text(), kYellow);
  }
}

TEST(XmlParseTest, LoadDOMDocumentHonoursTheDeclaredEncoding) {
  TTempFolder folder;
  // The first two entries hold the UTF-8 bytes of this source. In the third only the element is
  // converted, since the declaration is ASCII and has the same bytes in both encodings.
  struct Case {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"utf-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a x=\"Жёлтый\">Жёлтый</a>"},
      {"utf-8 by default", "<a x=\"Жёлтый\">Жёлтый</a>"},
      {"windows-1251 declared",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + Cp1251("<a x=\"Жёлтый\">Жёлтый</a>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::path file = folder.Write("doc.xml", c.Bytes);
    // The path is converted too: file names are passed to the library in Windows-1251, like its
    // other strings.
    TComPtr<IXmlNode> root = LoadDOMDocument(Cp1251(file.string()))->DocumentElement();
    EXPECT_EQ(NodeAsStr(root.Get(), "@x", ""), kYellow);
    EXPECT_EQ(root->Text(), kYellow);
    // The result is Windows-1251 whatever encoding the file had, and serialising the element
    // rather than the document leaves the declaration out.
    EXPECT_EQ(root->Xml(), u8"<a x=\"Жёлтый\">Жёлтый</a>"_w);
  }
}

TEST(XmlParseTest, CharactersOutsideWindows1251ReadAsQuestionMarks) {
  TTempFolder folder;
  // The escapes are the three UTF-8 bytes of U+20BF. Neither it nor 中 exists in Windows-1251,
  // while € does. Replacement is per character, not per byte, so three bytes become a single
  // question mark.
  fs::path file = folder.Write("doc.xml", "<a x=\"я中\">€\xE2\x82\xBF</a>");
  TComPtr<IXmlNode> root = LoadDOMDocument(file.string())->DocumentElement();
  EXPECT_EQ(NodeAsStr(root.Get(), "@x", ""), u8"я?"_w);
  EXPECT_EQ(root->Text(), u8"€?"_w);
}

TEST(XmlParseTest, CyrillicSurvivesEditsAndSerialisation) {
  TComPtr<IXmlNode> doc = CreateDOMDocument("<a/>");
  TComPtr<IXmlNode> root = doc->DocumentElement();
  root->SetAttribute(u8"имя"_w, u8"Ёжик & <Ко>"_w);
  // AppendChild returns the node now in the tree, so the chained SetText changes the document
  // itself.
  root->AppendChild(doc->CreateElement(u8"запись"_w).Get())->SetText(u8"Привет \"мир\""_w);
  std::string xml = doc->Xml();
  // In the attribute &, < and > are escaped; in element text the double quotes stay as they are.
  EXPECT_EQ(xml, u8"<a имя=\"Ёжик &amp; &lt;Ко&gt;\"><запись>Привет \"мир\"</запись></a>"_w);
  TComPtr<IXmlNode> again = CreateDOMDocument(xml);
  // Selection starts at the document node here, so the path has to name the root element first.
  EXPECT_EQ(NodeAsStr(again.Get(), u8"a/@имя"_w, ""), u8"Ёжик & <Ко>"_w);
  EXPECT_EQ(NodeAsStr(again.Get(), u8"a/запись"_w, ""), u8"Привет \"мир\""_w);
}

TEST(XmlParseTest, TextThatIsNotXmlFailsWithTheParsersLine) {
  std::string message = FailureOf([] { CreateDOMDocument("<a>\n<b></a>"); });
  // Calling rfind with position 0 tries a match only at the start, so this is a prefix test. The
  // parser's own wording follows the prefix and is checked just for one word.
  EXPECT_EQ(message.rfind(u8"Текст не является документом XML: строка 2"_w, 0), 0u) << message;
  EXPECT_NE(message.find("mismatch"), std::string::npos) << Win1251ToUtf8(message);

  // With no text there may be no line to report, so only the fixed part of the message is
  // required.
  EXPECT_EQ(
      FailureOf([] { CreateDOMDocument(""); }).rfind(u8"Текст не является документом XML: "_w, 0),
      0u);
}

TEST(XmlParseTest, ATextLongerThanTenMegabytesIsRead) {
  // The size of the Base64 index of a million records with their checksums.
  const std::string text(11'000'000, 'A');
  TComPtr<IXmlNode> doc = CreateDOMDocument("<index>" + text + "</index>");
  // Comparing sizes keeps a failure report down to two numbers instead of millions of characters.
  EXPECT_EQ(NodeAsStr(doc.Get(), "index", "").size(), text.size());
}

TEST(XmlParseTest, ParserMessagesGoIntoTheFailureNotToStderr) {
  ::testing::internal::CaptureStderr();
  // The returned message is dropped, but FailureOf still fails the test if the parser accepts the
  // text, so an empty stderr cannot come from a parse without errors.
  FailureOf([] { CreateDOMDocument("<a><b></a>"); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(XmlParseTest, FileFailuresNameTheFile) {
  TTempFolder folder;
  std::string missing = (folder.Path() / "none.xml").string();
  // The reason is built from ENOENT with SysErrorMessage, so the test does not depend on how the
  // system words it.
  EXPECT_EQ(FailureOf([&] { LoadDOMDocument(missing); }),
            Format(u8"Не могу открыть файл \"%s\": %s"_w, {missing, SysErrorMessage(ENOENT)}));

  std::string broken = folder.Write("broken.xml", "not xml").string();
  // The same prefix test as for text, but the message names the file in place of the word for
  // text.
  EXPECT_EQ(FailureOf([&] {
              LoadDOMDocument(broken);
            }).rfind(Format(u8"Файл \"%s\" не является документом XML: строка 1"_w, {broken}), 0),
            0u);
}

TEST(XmlParseTest, ExternalEntitiesAndDtdsAreNotLoaded) {
  TTempFolder folder;
  fs::path secret = folder.Write("secret.txt", "SECRET");
  fs::path dtd = folder.Write("defs.dtd", "<!ENTITY leak SYSTEM \"secret.txt\">");
  // Two routes lead to the file: the general entity ext names it directly, and the parameter
  // entity p would pull in a DTD that declares another entity for it. Both paths are absolute, so
  // they do not depend on the working folder.
  std::string text = "<!DOCTYPE a [<!ENTITY ext SYSTEM \"file://" + secret.string() +
                     "\"><!ENTITY % p SYSTEM \"file://" + dtd.string() + "\"> %p;]><a>&ext;</a>";
  std::string path = folder.Write("doc.xml", text).string();
  // Both ways of parsing must accept the document and merely leave the entities unexpanded; an
  // exception from either would fail the test.
  for (TComPtr<IXmlNode> doc : {CreateDOMDocument(text), LoadDOMDocument(path)}) {
    EXPECT_EQ(doc->DocumentElement()->Text().find("SECRET"), std::string::npos);
    // The serialised document still contains the DOCTYPE with the file's name, but in lower case,
    // so the upper-case search finds only the file's content.
    EXPECT_EQ(doc->Xml().find("SECRET"), std::string::npos);
  }
}

// Records 1 and 3 share a="1" and have b, while record 2 lacks b, so filters by value, by position
// and by last() each give a different answer.
constexpr std::string_view kDefinition =
    "<morvex class=\"MX.Morvex\" can-add-rec=\"1\">"
    "<dic xml-file=\"data.xml\">pack.zip</dic>"
    "<fields><field name=\"a\"/><field name=\"b\"/></fields>"
    "<records><record a=\"1\" b=\"x\"/><record a=\"2\"/><record a=\"1\" b=\"z\"/></records>"
    "</morvex>";

TEST(XmlSelectTest, XPathSelections) {
  // The context is the morvex element, not the document: paths start below it, and ".." climbs to
  // "#document".
  TComPtr<IXmlNode> def = CreateNode(kDefinition, "morvex");
  // An empty Names also means that nothing is selected, and the boolean results are checked
  // against it. For example, records/record[@a='1']/@b picks records 1 and 3, giving "b,b" with
  // "x" as the first text.
  struct Case {
    const char* XPath;
    std::string Names;
    std::string FirstText;
  } cases[] = {
      {"@can-add-rec", "can-add-rec", "1"},
      {"@class", "class", "MX.Morvex"},
      {"@missing", "", ""},
      {"dic", "dic", "pack.zip"},
      {"dic/@xml-file", "xml-file", "data.xml"},
      {"fields/field", "field,field", ""},
      {"fields/field/@name", "name,name", "a"},
      {"records/record[@a='1']/@b", "b,b", "x"},
      {"records/record[2]", "record", ""},
      {"//record[last()]/@b", "b", "z"},
      {"..", "#document", ""},
      {"dic/text()", "#text", "pack.zip"},
      {"nothing/here", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.XPath);
    TXmlNodeList nodes;
    EXPECT_EQ(GetNodeList(def.Get(), c.XPath, nodes), !c.Names.empty());
    EXPECT_EQ(Names(nodes), c.Names);
    EXPECT_EQ(XPathExists(def.Get(), c.XPath), !c.Names.empty());
    TComPtr<IXmlNode> first;
    EXPECT_EQ(GetNode(def.Get(), c.XPath, first), !c.Names.empty());
    if (first) {
      // FirstText is compared as a prefix, so an empty one accepts whatever text the node has.
      EXPECT_EQ(first->Text().substr(0, c.FirstText.size()), c.FirstText);
    }
  }
}

TEST(XmlSelectTest, BadExpressionsFailWithTheExpression) {
  TComPtr<IXmlNode> def = CreateNode(kDefinition, "morvex");
  // The predicate is never closed, so the expression cannot be compiled. What follows the prefix
  // is the parser's wording and is left unchecked.
  EXPECT_EQ(FailureOf([&] {
              def->SelectNodes("fields/field[");
            }).rfind(u8"Ошибка в выражении XPath \"fields/field[\": "_w, 0),
            0u);
  // This expression is valid but yields a number rather than nodes, which has a message of its
  // own.
  EXPECT_EQ(FailureOf([&] { def->SelectNodes("count(fields/field)"); }),
            u8"Выражение XPath \"count(fields/field)\" не выбирает узлы"_w);
}

TEST(XmlSelectTest, NodeAsDefaultsAndConversions) {
  TComPtr<IXmlNode> node =
      CreateNode("<a n=\"42\" neg=\" -7 \" blank=\" \" text=\"abc\" empty=\"\"><v>5</v></a>", "a");
  EXPECT_EQ(NodeAsStr(node.Get(), "@missing", "def"), "def");
  // The default replaces a missing node only; an attribute that is present but empty reads as "".
  EXPECT_EQ(NodeAsStr(node.Get(), "@empty", "def"), "");
  EXPECT_EQ(NodeAsStr(node.Get(), "v", "def"), "5");

  EXPECT_EQ(NodeAsInt(node.Get(), "@n", 1), 42);
  // Spaces around the number are ignored, so " -7 " reads as -7.
  EXPECT_EQ(NodeAsInt(node.Get(), "@neg", 1), -7);
  EXPECT_EQ(NodeAsInt(node.Get(), "v", 1), 5);
  EXPECT_EQ(NodeAsInt(node.Get(), "@missing", 9), 9);
  // For integers a blank value counts as missing and gives the default, whereas text that is not a
  // number raises an error instead of falling back.
  EXPECT_EQ(NodeAsInt(node.Get(), "@blank", 9), 9);
  EXPECT_THROW(NodeAsInt(node.Get(), "@text", 9), EConvertError);
  EXPECT_EQ(FailureOf([&] { NodeAsIntOrDie(node.Get(), "@text"); }),
            Format(u8"Значение \"abc\" узла \"@text\" не является целым числом в определении %s"_w,
                   {node->Xml()}));

  std::string value = "unchanged";
  // When nothing is found the output argument keeps its old value; an empty value that is found
  // overwrites it.
  EXPECT_FALSE(GetNodeValue(node.Get(), "@missing", value));
  EXPECT_EQ(value, "unchanged");
  EXPECT_TRUE(GetNodeValue(node.Get(), "@empty", value));
  EXPECT_EQ(value, "");
}

TEST(XmlSelectTest, OrDieFormsNameThePathAndTheDefinition) {
  TComPtr<IXmlNode> node = CreateNode(u8"<a b=\"Я\"><c>7</c></a>"_w, "a");
  // The definition in the message is the node serialised, Cyrillic included. All four OrDie
  // readers must produce this same text, so a new one should too.
  std::string expected = Format(u8"Не найден узел \"%s\" в определении %s"_w,
                                {"x/@y", std::string(u8"<a b=\"Я\"><c>7</c></a>"_w)});
  EXPECT_EQ(FailureOf([&] { NodeOrDie(node.Get(), "x/@y"); }), expected);
  EXPECT_EQ(FailureOf([&] { MountableNodeOrDie(node.Get(), "x/@y"); }), expected);
  EXPECT_EQ(FailureOf([&] { NodeAsStrOrDie(node.Get(), "x/@y"); }), expected);
  EXPECT_EQ(FailureOf([&] { NodeAsIntOrDie(node.Get(), "x/@y"); }), expected);
  EXPECT_EQ(FailureOf([&] { CreateNode("<a/>", "x/@y"); }),
            Format(u8"Не найден узел \"x/@y\" в определении %s"_w, {"<a/>"}));

  EXPECT_EQ(NodeOrDie(node.Get(), "c")->NodeName(), "c");
  EXPECT_EQ(NodeAsStrOrDie(node.Get(), "@b"), u8"Я"_w);
  EXPECT_EQ(NodeAsIntOrDie(node.Get(), "c"), 7);
}

TEST(XmlSelectTest, BooleanSpellings) {
  struct Case {
    const char* Text;
    // A value of -1 marks a spelling that is not recognised. Case and surrounding spaces do not
    // matter, and a blank value means false, unlike NodeAsInt, where it gives the default.
    int Value;  // 1 true, 0 false, -1 the default
  } cases[] = {
      {"1", 1},  {"true", 1},  {"TRUE", 1},  {"Yes", 1}, {" yes ", 1},
      {"0", 0},  {"false", 0}, {"False", 0}, {"NO", 0},  {"", 0},
      {"  ", 0}, {"2", -1},    {"on", -1},   {"-1", -1}, {"да", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TComPtr<IXmlNode> element = CreateNode("<a/>", "a");
    element->SetAttribute("v", Cp1251(c.Text));
    // Trying both defaults separates the two outcomes: " yes " must give true both times, while
    // "on" must give false and then true, following the default.
    for (bool def : {false, true})
      EXPECT_EQ(NodeAsBoolean(element.Get(), "@v", def), c.Value < 0 ? def : c.Value == 1);
  }
  TComPtr<IXmlNode> element = CreateNode("<a/>", "a");
  EXPECT_TRUE(NodeAsBoolean(element.Get(), "@missing", true));
  EXPECT_FALSE(NodeAsBoolean(element.Get(), "@missing", false));
}

TEST(XmlSelectTest, SetAttrWritesBooleansAsOneAndZero) {
  TComPtr<IXmlNode> element = CreateNode("<a/>", "a");
  SetAttr(element.Get(), "t", true);
  SetAttr(element.Get(), "f", false);
  // A string literal converts to bool by a standard conversion, which overload resolution prefers
  // to building a string; this line catches the literal ending up as "1".
  SetAttr(element.Get(), "s", "abc");
  SetAttr(element.Get(), "s2", std::string(u8"текст"_w));
  EXPECT_EQ(element->Xml(), u8"<a t=\"1\" f=\"0\" s=\"abc\" s2=\"текст\"/>"_w);
  // Each default is the opposite of the stored value, so a failed read cannot look like a correct
  // one.
  EXPECT_TRUE(NodeAsBoolean(element.Get(), "@t", false));
  EXPECT_FALSE(NodeAsBoolean(element.Get(), "@f", true));
  // Writing an existing attribute replaces its value.
  SetAttr(element.Get(), "t", false);
  EXPECT_FALSE(NodeAsBoolean(element.Get(), "@t", true));
}

TEST(XmlSelectTest, FileNamesResolveAgainstTheDocumentsFolder) {
  TTempFolder folder;
  std::string text =
      "<t><rel>data/a.zip</rel><up> ../b.zip </up><win>sub\\c.xml</win>"
      "<abs>/var/x.zip</abs><empty/></t>";
  fs::path file = folder.Write("defs/view.xml", text);
  std::string cwd = fs::current_path().string();
  std::string base = (folder.Path() / "defs").string();
  // Each path is resolved twice: against the file's folder for the loaded document and against the
  // working folder for the parsed text. The value " ../b.zip " is trimmed and its ".." folded, so
  // defs/../b.zip becomes b.zip one level up. Backslashes turn into slashes, an absolute path
  // stays, an empty value stays empty, and the default for a missing node is returned unresolved.
  struct Case {
    const char* XPath;
    std::string FromFile;
    std::string FromText;
  } cases[] = {
      {"rel", base + "/data/a.zip", cwd + "/data/a.zip"},
      {"up", folder.Path().string() + "/b.zip", fs::path(cwd).parent_path().string() + "/b.zip"},
      {"win", base + "/sub/c.xml", cwd + "/sub/c.xml"},
      {"abs", "/var/x.zip", "/var/x.zip"},
      {"empty", "", ""},
      {"missing", "def.zip", "def.zip"},
  };
  TComPtr<IXmlNode> loaded = NodeOrDie(LoadDOMDocument(file.string()).Get(), "t");
  TComPtr<IXmlNode> parsed = CreateNode(text, "t");
  EXPECT_EQ(loaded->BaseFolder(), base);
  // An empty base folder marks a document that did not come from a file.
  EXPECT_EQ(parsed->BaseFolder(), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.XPath);
    EXPECT_EQ(GetNodeAsFileName(loaded.Get(), c.XPath, "def.zip"), c.FromFile);
    EXPECT_EQ(GetNodeAsFileName(parsed.Get(), c.XPath, "def.zip"), c.FromText);
  }
}

TEST(XmlNodeTest, NamesTypesAndChildren) {
  TComPtr<IXmlNode> doc = CreateDOMDocument("<a x=\"1\">t<!--c--><b/><![CDATA[d]]><?pi z?></a>");
  TComPtr<IXmlNode> root = doc->DocumentElement();
  EXPECT_EQ(doc->NodeName(), "#document");
  EXPECT_EQ(doc->NodeType(), TXmlNodeType::Document);
  EXPECT_EQ(root->OwnerDocument()->NodeType(), TXmlNodeType::Document);
  // A document is its own owner, so callers need no special case for it.
  EXPECT_EQ(doc->OwnerDocument()->NodeType(), TXmlNodeType::Document);
  EXPECT_EQ(Names(doc->ChildNodes()), "a");

  TXmlNodeList children = root->ChildNodes();
  // ChildNodes keeps document order and includes each kind of child; ChildElements below filters
  // the same list down to b.
  EXPECT_EQ(Names(children), "#text,#comment,b,#cdata-section,pi");
  std::vector<TXmlNodeType> types;
  for (const auto& c : children) types.push_back(c->NodeType());
  EXPECT_EQ(types, (std::vector<TXmlNodeType>{TXmlNodeType::Text, TXmlNodeType::Comment,
                                              TXmlNodeType::Element, TXmlNodeType::CData,
                                              TXmlNodeType::ProcessingInstruction}));
  EXPECT_EQ(Names(root->ChildElements()), "b");
  // Text joins the text node "t" with the CDATA "d" and leaves out the comment and the processing
  // instruction.
  EXPECT_EQ(root->Text(), "td");
  EXPECT_EQ(root->SelectSingleNode("@x")->NodeType(), TXmlNodeType::Attribute);
  EXPECT_EQ(root->SelectSingleNode("@x")->Xml(), "x=\"1\"");
  // An attribute's value is exposed as a text child, while an element with no content gives an
  // empty list rather than a failure.
  EXPECT_EQ(Names(root->SelectSingleNode("@x")->ChildNodes()), "#text");
  EXPECT_TRUE(root->SelectSingleNode("b")->ChildNodes().empty());
}

TEST(XmlNodeTest, AttributesAndText) {
  TComPtr<IXmlNode> element = CreateNode("<a x=\"1\"><b/>old</a>", "a");
  std::string value;
  EXPECT_TRUE(element->GetAttribute("x", value));
  EXPECT_EQ(value, "1");
  EXPECT_FALSE(element->GetAttribute("y", value));
  element->SetAttribute("x", "<&>");
  // Removing an attribute that does not exist has no effect.
  element->RemoveAttribute("missing");
  // SetText replaces all the content, so the child element b goes along with the old text.
  element->SetText("new & <text>");
  EXPECT_EQ(element->Xml(), "<a x=\"&lt;&amp;&gt;\">new &amp; &lt;text&gt;</a>");
  element->RemoveAttribute("x");
  // Empty text leaves no text node behind, which is why the element serialises as a single tag.
  element->SetText("");
  EXPECT_EQ(element->Xml(), "<a/>");

  // A document has no attributes: reading one reports that it is absent, but writing one is an
  // assertion failure.
  EXPECT_FALSE(element->OwnerDocument()->GetAttribute("x", value));
  EXPECT_THROW(element->OwnerDocument()->SetAttribute("x", "1"), EAssertionFailed);
  // Names are checked when they are set or created: a space is not allowed in one, and a digit may
  // not begin one.
  EXPECT_EQ(FailureOf([&] { element->SetAttribute("bad name", "1"); }),
            u8"Недопустимое имя атрибута \"bad name\""_w);
  EXPECT_EQ(FailureOf([&] { element->CreateElement("1x"); }),
            u8"Недопустимое имя элемента \"1x\""_w);
}

TEST(XmlNodeTest, AppendChildMovesWithinADocumentAndCopiesAcross) {
  TComPtr<IXmlNode> doc = CreateDOMDocument("<r><a/><b/></r>");
  TComPtr<IXmlNode> root = doc->DocumentElement();
  TComPtr<IXmlNode> a = root->SelectSingleNode("a");
  // Within one document the node is moved, not copied: a leaves its place before b, and the
  // returned pointer is the same node.
  EXPECT_EQ(root->AppendChild(a.Get()), a);
  EXPECT_EQ(root->Xml(), "<r><b/><a/></r>");

  // The new element belongs to doc but is in no tree yet. Appending a to it takes a out of root,
  // so a vanishes from the output until the new element is attached.
  TComPtr<IXmlNode> created = doc->CreateElement("records");
  created->AppendChild(a.Get());
  root->AppendChild(created.Get());
  EXPECT_EQ(root->Xml(), "<r><b/><records><a/></records></r>");

  TComPtr<IXmlNode> other = CreateNode("<x k=\"v\"><y/></x>", "x");
  // A node of another document is copied with its whole subtree. Later changes must go through the
  // returned pointer, since the original stays untouched in its own document.
  TComPtr<IXmlNode> copy = root->AppendChild(other.Get());
  EXPECT_FALSE(copy == other);
  copy->SetAttribute("k", "changed");
  EXPECT_EQ(root->Xml(), "<r><b/><records><a/></records><x k=\"changed\"><y/></x></r>");
  EXPECT_EQ(other->Xml(), "<x k=\"v\"><y/></x>");

  // The new element already contains a, so this append would close a cycle.
  EXPECT_THROW(a->AppendChild(created.Get()), EAssertionFailed);
  EXPECT_THROW(root->AppendChild(doc.Get()), EAssertionFailed);
  EXPECT_THROW(root->AppendChild(root->SelectSingleNode("@k").Get()), EAssertionFailed);
  // The document already has r as its root, and a document can have only one.
  EXPECT_THROW(doc->AppendChild(doc->CreateElement("second").Get()), EAssertionFailed);
}

TEST(XmlNodeTest, NodesOutliveTheDocumentPointerAndTheirRemoval) {
  // Held across the block are an element, an attribute, a text node and an element that was never
  // put in the tree.
  TComPtr<IXmlNode> child;
  TComPtr<IXmlNode> attr;
  TComPtr<IXmlNode> text;
  TComPtr<IXmlNode> created;
  {
    TComPtr<IXmlNode> doc = CreateDOMDocument(u8"<a k=\"Ключ\"><b>старый</b></a>"_w);
    child = doc->DocumentElement()->SelectSingleNode("b");
    attr = doc->DocumentElement()->SelectSingleNode("@k");
    text = child->ChildNodes().front();
    created = doc->CreateElement("never-appended");
  }
  // The document pointer is gone; its nodes still work, and changes reach the one document.
  EXPECT_EQ(child->Text(), u8"старый"_w);
  EXPECT_EQ(child->OwnerDocument()->Xml(), u8"<a k=\"Ключ\"><b>старый</b></a>"_w);
  // The root is reachable from a child, so the tree can be edited without the document pointer.
  child->DocumentElement()->RemoveAttribute("k");
  // This takes the old text node out of the tree, while the text pointer still holds it.
  child->SetText(u8"новый"_w);
  EXPECT_EQ(child->OwnerDocument()->Xml(), u8"<a><b>новый</b></a>"_w);
  // Removed from the tree, but still readable.
  EXPECT_EQ(attr->Text(), u8"Ключ"_w);
  EXPECT_EQ(text->Text(), u8"старый"_w);
  // A removed node can go back.
  child->AppendChild(text.Get());
  // The returned node stays separate from its neighbour: the texts read as one, but there are two
  // text nodes.
  EXPECT_EQ(child->Xml(), u8"<b>новыйстарый</b>"_w);
  EXPECT_EQ(Names(child->ChildNodes()), "#text,#text");
  created->SetAttribute("x", "1");
  EXPECT_EQ(created->Xml(), "<never-appended x=\"1\"/>");
}

TEST(XmlNodeTest, CreateNodeGivesTheDocumentForAnEmptyPath) {
  // An empty path selects the document itself, so later paths must begin with the root's name,
  // lim.
  TComPtr<IXmlNode> doc = CreateNode("<lim><limit n=\"1\"/><limit n=\"2\"/></lim>", "");
  EXPECT_EQ(doc->NodeType(), TXmlNodeType::Document);
  TXmlNodeList limits;
  EXPECT_TRUE(GetNodeList(doc.Get(), "lim/limit", limits));
  EXPECT_EQ(limits.size(), 2u);
  // A path that is not empty returns the selected node, and the attribute is then read relative to
  // it.
  EXPECT_EQ(NodeAsStr(CreateNode("<lim><limit n=\"1\"/></lim>", "lim/limit").Get(), "@n", ""), "1");
}

TEST(XmlParentRefTest, TheAttributeLivesExactlyAsLongAsTheScope) {
  TComPtr<IXmlNode> element = CreateNode("<limit class=\"MX.X\"/>", "limit");
  TComPtr<IXmlNode> view = CreateDOMDocument("<view/>");  // any live object will do
  // Pointers to different interfaces of one object may differ, so both sides are queried for
  // IInterface before they are compared.
  IInterface* expected = Supports<IInterface>(view).Get();
  std::string token;
  // The exception leaves the scope early, showing that TParentRef's destructor removes the
  // attribute during unwinding too. The token is copied out first because later checks need it.
  EXPECT_THROW(
      {
        TParentRef ref(element.Get(), "parent-morvex", view.Get());
        ASSERT_TRUE(element->GetAttribute("parent-morvex", token));
        EXPECT_EQ(Supports<IInterface>(LoadIntfFromAttr(element.Get(), "parent-morvex")).Get(),
                  expected);
        throw EMorvexError("creation failed");
      },
      EMorvexError);
  EXPECT_FALSE(XPathExists(element.Get(), "@parent-morvex"));
  EXPECT_EQ(element->Xml(), "<limit class=\"MX.X\"/>");

  // The token is opaque: 16 hex digits, never the same twice.
  EXPECT_EQ(token.size(), 16u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  {
    TParentRef again(element.Get(), "parent-morvex", view.Get());
    // Passing the old token as the default makes a missing attribute fail here as well, since the
    // result would equal the token.
    EXPECT_NE(NodeAsStr(element.Get(), "@parent-morvex", token), token);
  }

  // A token whose scope has ended names nothing any more.
  element->SetAttribute("parent-morvex", token);
  EXPECT_EQ(FailureOf([&] { LoadIntfFromAttr(element.Get(), "parent-morvex"); }),
            Format(u8"Атрибут \"parent-morvex\" не ссылается на живой объект в определении %s"_w,
                   {element->Xml()}));
}

TEST(XmlParentRefTest, MissingOrForgedTokensFail) {
  TComPtr<IXmlNode> element = CreateNode("<field/>", "field");
  // A missing attribute gets its own message, distinct from that for a token naming no live
  // object.
  EXPECT_EQ(FailureOf([&] { LoadIntfFromAttr(element.Get(), "parent-morvex"); }),
            Format(u8"Нет атрибута \"parent-morvex\" в определении %s"_w, {"<field/>"}));
  // The third entry has the length and digits of a real token, so form alone is not enough; a
  // token must have been issued by a scope that still lives.
  for (const char* forged : {"", "0", "0000000000000000", "0x7ffd1234abcd"}) {
    SCOPED_TRACE(forged);
    element->SetAttribute("parent-morvex", forged);
    EXPECT_THROW(LoadIntfFromAttr(element.Get(), "parent-morvex"), EMorvexError);
  }
}

}  // namespace
}  // namespace morvex
