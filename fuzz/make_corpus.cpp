// make_corpus OUT: writes the seed corpus of every fuzz target into OUT/<target>/ and its
// dictionary, where it has one, into OUT/<target>.dict. Every seed is made here, from the
// dBASE writer of the tests, the library's own limit index writer and texts written below;
// the same build gives the same bytes.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "morvex/factory.h"
#include "morvex/lim_index_writer.h"
#include "morvex/packer.h"
#include "morvex/text.h"
#include "morvex/xml.h"
#include "support/dbf_writer.h"
#include "support/file_bytes.h"
#include "support/remote_protocol.h"

namespace morvex::fuzz {
namespace {

namespace fs = std::filesystem;
using testing::TDbfEncoding;
using testing::TDbfLayout;

// Numbers the seeds of one target from 1 in the order of the Add calls, so a seed put in the
// middle renames those behind it. The folder is not emptied first: when a run makes fewer seeds
// than the one before, the higher numbers of the earlier run stay.
class TCorpus {
 public:
  // create_directories also makes `root` and accepts folders that exist. WriteDict makes no
  // folder, so a TCorpus has to be made before the first dictionary is written under a new root.
  TCorpus(fs::path root, std::string target) : FFolder(root / target) {
    fs::create_directories(FFolder);
  }
  void Add(std::string_view bytes) {
    testing::WriteFileBytes((FFolder / ("seed-" + std::to_string(++FCount))).string(), bytes);
  }

 private:
  fs::path FFolder;
  int FCount = 0;
};

// A dictionary entry in libFuzzer's syntax: the text in double quotes, with \xNN for quotes,
// backslashes and bytes outside printable ASCII.
std::string DictEntry(std::string_view bytes) {
  std::string out = "\"";
  // The bytes are taken as unsigned so that 0xC9 compares as 201 and prints as C9; as a negative
  // char it would print as FFFFFFC9 and be cut. `hex` has room for the backslash, the x, two
  // digits and the closing null. A quote becomes \x22.
  for (unsigned char c : bytes) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"\n";
}

// Each entry gets a line of its own. The file lies beside the target's folder and not in it, so
// that it is not taken for a seed.
void WriteDict(const fs::path& root, const std::string& target,
               const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& e : entries) text += DictEntry(e);
  testing::WriteFileBytes((root / (target + ".dict")).string(), text);
}

// Lowest byte first: 45306 is 0xB0FA and gives FA B0 00 00. The string is made with its length, so
// the null bytes count as content and survive the concatenations the callers build.
std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// `empty`, `odd`, `fewer`, `padded` and `foxpro` are copies of `ansi` that change its header, its
// tail or its records, so a change to `ansi` reaches them too; `wide` and `typed` bring fields of
// their own. Each image goes through the opening, the reading, the in-place post and the append of
// dbf_table_fuzz.
void DbfSeeds(const fs::path& root) {
  TCorpus corpus(root, "dbf_table_fuzz");
  corpus.Add(FixedDbfImage());

  TDbfLayout ansi;
  ansi.Encoding = TDbfEncoding::Win1251;
  ansi.Fields = {{"NAME", 'C', 8}, {"N", 'N', 5, 2}};
  ansi.Records = {{std::string(u8"Мира"_w), "1.50"}, {"x", ""}};
  corpus.Add(testing::DbfImage(ansi));

  TDbfLayout empty = ansi;
  empty.Records.clear();
  empty.Terminator = false;
  corpus.Add(testing::DbfImage(empty));

  TDbfLayout odd = ansi;  // the header counts more than the file holds, junk behind
  // The count of 9 against two records matters to PostAppend: with a header of 97 bytes and
  // records of 14, the append would start at 97 + 9 * 14 = 223, behind the end of this file, so
  // the target returns before it posts.
  odd.HeaderRecordCount = 9;
  odd.Deleted = {0};
  corpus.Add(testing::DbfImage(odd) + "abc");

  TDbfLayout fewer = ansi;  // the header counts fewer
  // The second record then lies behind the header's count. PostAppend returns early when the table
  // counts more records than the header names.
  fewer.HeaderRecordCount = 1;
  corpus.Add(testing::DbfImage(fewer));

  TDbfLayout padded = ansi;  // a longer header and longer records than the fields need
  // The fields need a header of 32 + 2 * 32 + 1 = 97 bytes and records of 1 + 8 + 5 = 14, so a
  // reader must take both lengths from the header and not add them up from the fields.
  padded.HeaderLength = 140;
  padded.RecordLength = 20;
  corpus.Add(testing::DbfImage(padded));

  TDbfLayout wide;  // the longest field, a field of length 0, a repeated name
  wide.Fields = {{"LONG", 'C', 255}, {"NONE", 'C', 0}, {"LONG", 'N', 3}};
  wide.Records = {{std::string(300, 'a'), "", "7"}};
  corpus.Add(testing::DbfImage(wide));

  // 33 is the 32-byte header and the mark behind the fields, and a record of length 1 has room
  // only for the deletion flag. The next seed leaves the mark out and gives 32.
  corpus.Add(testing::DbfHeader(0, 33, 1) + "\r");  // no fields
  corpus.Add(testing::DbfHeader(0, 32, 1));         // header only

  // The code page named by the language driver byte, every type of field, other writers'
  // empty values.
  TDbfLayout typed;
  typed.Fields = {{"NAME", 'C', 8}, {"N", 'N', 8, 2}, {"D", 'D', 8}, {"L", 'L', 1}, {"F", 'F', 6}};
  typed.Records = {{std::string(u8"Ёлка"_w), "-1.25", "20240229", "T", "3"},
                   {"", "********", "00000000", "?", "******"}};
  // The text is encoded to fit the driver byte: Windows-1251 for 0xC9, code page 866 for 0x65 and
  // 0x26. Changing one without the other would give letters that the named code page reads as
  // different ones. When the target reads through a view it sets no encoding, so there the byte
  // decides.
  for (uint8_t driver : {0xC9, 0x65, 0x26}) {
    typed.LanguageDriver = driver;
    typed.Encoding = driver == 0xC9 ? TDbfEncoding::Win1251 : TDbfEncoding::Oem866;
    corpus.Add(testing::DbfImage(typed));
  }

  // The 0x0D mark before the header's end: a FoxPro backlink behind it, empty or with a path.
  TDbfLayout foxpro = ansi;
  foxpro.Version = 0x30;
  // Both backlinks are 263 bytes long: the path below has 19 characters and 244 nulls follow it.
  // Another path needs another number of nulls to keep the sum.
  foxpro.AfterFields = std::string(263, '\0');
  corpus.Add(testing::DbfImage(foxpro));
  foxpro.AfterFields = "C:\\DATA\\STREETS.DBC" + std::string(244, '\0');
  corpus.Add(testing::DbfImage(foxpro));
  // The mark, the language drivers, the empty values and the field types.
  WriteDict(root, "dbf_table_fuzz",
            {"\x0D", "\xC9", "\x65", "\x26", "********", "00000000", "N", "F", "D", "L"});
}

// Lets the library write real index files from a plain view over the fixed file, first for one or
// two fields and then for all four, and adds three short files put together by hand.
// lim_index_fuzz opens its views over the same fixed data, so the written sections fit the records
// it reads.
void LimIndexSeeds(const fs::path& root) {
  TCorpus corpus(root, "lim_index_fuzz");
  corpus.Add(std::string(4, '\0'));  // no sections
  TComPtr<IXmlNode> node =
      CreateDOMDocument(R"(<morvex class="MX.Morvex"><table class="MX.DBFTable"/></morvex>)")
          ->DocumentElement();
  NodeOrDie(node.Get(), "table")->SetAttribute("file", FixedDbfFile());
  TComPtr<IMorvex> mx = Supports<IMorvex>(OskanFactory().CreateFromNode(node.Get()));
  for (const char* fields :
       {"id", "amount:currency", "code:byte,daynum", "id,amount:currency,code:byte,daynum"})
    corpus.Add(LimIndexImage(*mx, ParseLimIndexFields(fields)));
  // A section of an unknown entry type, and one whose size is not the record count's.
  corpus.Add(Le32(0) + Le32(2) + "id" + Le32(4) + Le32(0));
  // The size 9 is no multiple of the fixed file's eight records, while the sizes in the dictionary
  // below are: 8 * 9, 8 * 13 and 8 * 6.
  corpus.Add(Le32(0) + Le32(2) + "id" + Le32(3) + Le32(9));
  // The names stand with their length in front, as in the hand-made sections above, so that a
  // mutation can insert a whole name at once. The length has to follow the name: 6 for "amount", 4
  // for "code".
  WriteDict(root, "lim_index_fuzz",
            {Le32(2) + "id", Le32(6) + "amount", Le32(4) + "code", Le32(6) + "daynum", Le32(3),
             Le32(6), Le32(17), Le32(8 * 9), Le32(8 * 13), Le32(8 * 6)});
}

// Kept key index files the library writes for the target's data file, as it is and after a post
// added its changes, each behind the byte that has the target stamp it; and bytes of no such
// file.
void KeptIndexSeeds(const fs::path& root) {
  // Opening the view writes the keys file, so it can be read right after OpenKeptIndexView, and
  // again after the post. The stamp in it is that of seed.dbf here, while the target works on its
  // own kept.dbf; the leading 1 has the target put a fitting stamp and checksum over these, so
  // that it reads the entries.
  TCorpus corpus(root, "kept_index_fuzz");
  const std::string data_file = WriteWorkFile("seed.dbf", KeptIndexDataImage());
  const std::string keys_file = WorkFolder() + "/seed.keys";
  TComPtr<IMorvex> mx = OpenKeptIndexView(data_file, keys_file, "MX.IntIndex");
  corpus.Add("\x01" + testing::ReadFileBytes(keys_file));
  // The record at position 3, in the data's order the one with the key 12345678901234, gets the
  // key 6, so the file read next holds a change besides its entries.
  mx->EditRec(mx->RecIdByIdx(3));
  mx->SetFieldValue(mx->FieldIdByName(u"id"), TVariant("6"));
  mx->PostChanges();
  corpus.Add("\x01" + testing::ReadFileBytes(keys_file));
  corpus.Add("\x00" + testing::ReadFileBytes(keys_file));
  // The explicit length 9 counts the leading null and the eight letters.
  corpus.Add(std::string("\x00MXKEYIDX", 9));
  WriteDict(root, "kept_index_fuzz", {"MXKEYIDX", Le32(1), Le32(2), Le32(8), Le32(0)});
}

// Definitions as mxview reads them from a file: UTF-8 unless declared otherwise, file names
// relative to the definition's folder (where the fixed file lies).
const char* const kDefinitions[] = {
    R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file="streets.dbf"/></morvex>)",
    R"(<morvex class="MX.Morvex" can-add-rec="1" update-after-post="yes">
  <table class="MX.DBFTable" file="streets.dbf" encoding="windows-1251"/>
  <lim>
    <limit class="MX.IntLimit" field="id" min="2" max="6,5"/>
    <limit class="MX.CurrencyLimit" field="amount" eq="5" nil-to-null="1"/>
    <limit class="MX.StrLimit" field="street" eq="=~^[A-Z]" ignore-case="0"/>
  </lim>
  <sort>
    <cmp class="MX.StrCmp" field="street" case="yes"/>
    <cmp class="MX.HouseStrAsIntCmp" field="house" order="desc"/>
  </sort>
  <indexes><index class="MX.IntIndex" on-field="id"/></indexes>
</morvex>)",
    R"(<morvex class="MX.Morvex">
  <table class="MX.DBFTable" file="streets.dbf"/>
  <lim>
    <limit class="MX.BooleanLimit" op="or">
      <limit class="MX.IntSetLimit" field="code" values="7,12,255"/>
      <limit class="MX.NotLimit"><limit class="MX.HasValueLimit" field="street" non-empty-value="1"/></limit>
      <limit class="MX.IntCompareLimit" field="id" field2="code" op="less or eq"/>
    </limit>
    <limit class="MX.StrLimit" field="street" eq="мира, &quot;ленина&quot;" eq-comma-list="1" eq-subst="0"/>
    <limit class="MX.StrDistinctLimit" field="street"/>
    <limit class="MX.SingleLimit" field="amount" max="1000,5"/>
  </lim>
  <sort><cmp class="MX.CurrencyCmp" field="amount" nil-to-null="0"/><cmp class="MX.SingleCmp" field="id"/></sort>
</morvex>)",
    R"(<morvex class="MX.Morvex">
  <table class="MX.DBFTable" file="streets.dbf"/>
  <calc-fields>
    <field class="MX.CodecCalcField" name="oem" source="street" codec="win2dos" to-upper="1"/>
    <field class="MX.DateCalcField" name="paid_on" source="paid" inner-format="yyyymmdd" date-type="tarn1"/>
    <field class="MX.DateCalcField" name="day" source="daynum" outer-format="dd.mm.yyyy" date-type="tarn1"/>
    <field class="MX.DateCalcField" name="stamp" source="daynum" truncate="date"/>
    <field class="MX.StrReplaceField" name="short" source="street" old-pattern="а" new-pattern="@"/>
    <field class="MX.ExistValueField" name="has_code" source="code"/>
    <field class="MX.DefValueField" name="code_or" source="code" default="id" control-field="house" control-value-exclude="7"/>
    <field class="MX.MulField" name="twice" source="amount" param="2"/>
    <field class="MX.DivField" name="half" source="amount" param="0" is-currency="0"/>
    <field class="MX.AddField" name="sum" source="id" param="code" truncate-fractional="1"/>
    <field class="MX.SubField" name="diff" source="id" param="-1,5"/>
    <field class="MX.ConValueField" name="same" field1="street" value2="Мира" true-field="house" false-value="-"/>
    <field class="MX.SubstituteField" name="addr" template="{street}, {house}" number-format="0.00" null-value="?" prefix="д. "/>
  </calc-fields>
  <lim><limit class="MX.IntLimit" field="twice" min="1"/></lim>
  <sort><cmp class="MX.IntCmp" field="sum" order="desc"/></sort>
  <indexes><index class="MX.NoCaseStrIndex" on-field="street"/><index class="MX.TreeIntIndex" on-field="sum"/></indexes>
</morvex>)",
    R"(<morvex class="MX.Morvex" based-on="streets">
  <calc-fields>
    <field class="MX.DicCalcField" name="district" source="code" dic="districts" key-field="code" value-field="name"/>
  </calc-fields>
  <sort><cmp class="MX.StrCmp" field="district"/></sort>
</morvex>)",
    R"(<morvex class="MX.Morvex" based-on="streets">
  <based-on><morvex class="MX.Morvex"><table class="MX.DBFTable" file="streets.dbf"/></morvex></based-on>
  <lim><limit class="MX.IntLimit" field="id" max="3"/></lim>
  <indexes><index class="MX.StrIndex" on-field="street"/></indexes>
</morvex>)",
    R"(<morvex class="MX.Morvex">
  <based-on><morvex class="MX.Morvex"><table class="MX.DBFTable" file="streets.dbf"/></morvex></based-on>
  <table class="MX.XMLTable">
    <fields><field name="id"/><field name="street"/></fields>
    <records><record id="9" street="Новая"/><record id="x"/></records>
  </table>
  <calc-fields>
    <field class="MX.JoinListField" name="districts" source="street" delimiter=";" separator="/" key-field="code" value-field="name">
      <morvex class="MX.Morvex"><table class="MX.XMLTable"><fields><field name="code"/><field name="name"/></fields>
        <records><record code="9" name="nine"/></records></table></morvex>
    </field>
  </calc-fields>
</morvex>)",
    R"(<?xml version="1.0" encoding="windows-1251"?>
<morvex class="MX.Morvex" lim-and-sort-in-based-mx="0" sql-marked-field-name="id">
  <table class="MX.DBFTable" file="streets.dbf" revision="3"/>
  <lim><limit class="MX.FalseLimit"/></lim>
</morvex>)",
    R"(<table class="MX.XMLTable"><fields><field name="a"/></fields><records><record a="1"/></records></table>)",
    R"(<table class="MX.DBFTable" file="streets.dbf"/>)",
};

// Registries of views, as mxview's --registry reads them: views standing on themselves, in a
// circle, on a circle through an adapter table, as their own dictionaries, and a sound chain
// whose outer view reads a registered view through an adapter table.
const char* const kRegistries[] = {
    R"(<views><view name="self"><morvex class="MX.Morvex" based-on="self"/></view></views>)",
    R"(<views><view name="one"><morvex class="MX.Morvex" based-on="two"/></view>
  <view name="two"><morvex class="MX.Morvex" based-on="one"/></view></views>)",
    R"(<views><view name="outer"><morvex class="MX.Morvex" based-on="outer"><based-on>
  <morvex class="MX.Morvex"><table class="MX.DBFTable" file="streets.dbf"/></morvex>
  </based-on></morvex></view></views>)",
    R"(<views><view name="dic"><morvex class="MX.Morvex"><table class="MX.DBFTable" file="streets.dbf"/>
  <calc-fields><field class="MX.DicCalcField" name="x" source="code" dic="dic" key-field="id" value-field="street"/></calc-fields>
  </morvex></view></views>)",
    R"(<views><view name="base" remote="0"><morvex class="MX.Morvex" based-on="streets">
  <lim><limit class="MX.IntLimit" field="id" min="3"/></lim></morvex></view>
  <view name="adapter"><morvex class="MX.Morvex" based-on="base"><based-on>
  <morvex class="MX.Morvex"><table class="MX.XMLTable"><fields><field name="street"/></fields>
  <records><record street="Inline"/></records></table></morvex></based-on></morvex></view>
  <view name="top"><morvex class="MX.Morvex" based-on="adapter"/></view></views>)",
};

// Definitions with a DTD: entities within the bound, nested ones past it, and the two forms of
// one long entity referenced 20,000 times (in an attribute, in element text) of about 80 KB.
std::vector<std::string> EntitySeeds() {
  const std::string table = R"(<table class="MX.DBFTable" file="streets.dbf"/>)";
  std::string laughs = "<!DOCTYPE morvex [<!ENTITY l0 \"lol\">";
  // l0 has 3 characters and each level holds ten references to the one below, so l1 stands for 30
  // characters, l2 for 300 and l9 for 3 * 10^9, out of a text of less than 1 KB.
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]>";
  // Growth without nesting: 20,000 references to 20,000 characters stand for 400 million, from 20
  // KB of entity and 60 KB of references, so a bound on depth alone would not stop it.
  const std::string long_entity =
      "<!DOCTYPE morvex [<!ENTITY e \"" + std::string(20000, 'x') + "\">]>";
  std::string refs;
  for (int i = 0; i < 20000; ++i) refs += "&e;";
  // The first text is the one within the bound. Its entity `lim` is enclosed in double quotes, so
  // the element in it uses single ones, and it is referenced in element content because a < may
  // not come into an attribute value through an entity.
  return {
      R"(<!DOCTYPE morvex [<!ENTITY f "streets.dbf"><!ENTITY lim "<limit class='MX.IntLimit' field='id' min='2'/>">]>)"
      R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file="&f;"/><lim>&lim;</lim></morvex>)",
      laughs + R"(<morvex class="MX.Morvex" can-add-rec="&l9;">)" + table + "</morvex>",
      long_entity + R"(<morvex class="MX.Morvex" can-add-rec=")" + refs + R"(">)" + table +
          "</morvex>",
      long_entity + R"(<morvex class="MX.Morvex">)" + table + "<calc-fields>" + refs +
          "</calc-fields></morvex>",
  };
}

void DefinitionSeeds(const fs::path& root) {
  TCorpus corpus(root, "view_definition_fuzz");
  // The order of the three loops fixes the seed numbers: definitions first, then registries, then
  // the entity texts.
  for (const char* definition : kDefinitions) corpus.Add(definition);
  for (const char* registry : kRegistries) corpus.Add(registry);
  for (const std::string& definition : EntitySeeds()) corpus.Add(definition);
  // The class names come from the factory, so a class registered there enters the dictionary by
  // itself. The element, attribute and value words below are a fixed list and need a new entry
  // when definitions learn a new word. The factory's names lack the "MX." that definitions write,
  // so it is put in front.
  std::vector<std::string> dict;
  for (const std::string& name : OskanFactory().ClassNames()) dict.push_back("MX." + name);
  for (const char* word : {"morvex",
                           "based-on",
                           "table",
                           "calc-fields",
                           "lim",
                           "sort",
                           "indexes",
                           "limit",
                           "cmp",
                           "index",
                           "field",
                           "fields",
                           "records",
                           "record",
                           "dic",
                           "class",
                           "file",
                           "encoding",
                           "revision",
                           "name",
                           "source",
                           "on-field",
                           "field2",
                           "op",
                           "min",
                           "max",
                           "eq",
                           "not-null-meets",
                           "nil-to-null",
                           "order",
                           "desc",
                           "case",
                           "values",
                           "field-comma-text",
                           "delimiter",
                           "bit-mask",
                           "ignore-case",
                           "eq-subst",
                           "eq-subst-pos",
                           "eq-comma-list",
                           "non-empty-value",
                           "codec",
                           "to-upper",
                           "inner-format",
                           "outer-format",
                           "date-type",
                           "tarn1",
                           "truncate",
                           "old-pattern",
                           "new-pattern",
                           "default",
                           "key-field",
                           "value-field",
                           "field1",
                           "value2",
                           "param",
                           "is-currency",
                           "truncate-fractional",
                           "template",
                           "number-format",
                           "null-value",
                           "prefix",
                           "separator",
                           "control-field",
                           "control-value-exclude",
                           "no-default",
                           "true-field",
                           "false-field",
                           "true-value",
                           "false-value",
                           "value1",
                           "can-add-rec",
                           "update-after-post",
                           "find-calc-in-based-mx",
                           "lim-and-sort-in-based-mx",
                           "lim-with-marked",
                           "sql-marked-field-name",
                           "xml-file",
                           "streets",
                           "districts",
                           "streets.dbf",
                           "id",
                           "street",
                           "house",
                           "amount",
                           "code",
                           "paid",
                           "daynum",
                           "ruid",
                           "rec_time",
                           "and",
                           "or",
                           "less or eq",
                           "not eq",
                           "great",
                           "views",
                           "view",
                           "remote",
                           "<!DOCTYPE morvex [",
                           "<!ENTITY",
                           "<!ENTITY %",
                           "]>",
                           "&e;",
                           "%e;"})
    dict.push_back(word);
  WriteDict(root, "view_definition_fuzz", dict);
}

void MarksSeeds(const fs::path& root) {
  TCorpus corpus(root, "marks_fuzz");
  // Besides plain marks there are a list without marks, blanks around a number, a repeated record,
  // 16777216 (2^24), a word in place of a number, a number split by a child element, a mark below
  // a foreign element, a declared encoding, and a text that breaks off before its closing tags. -2
  // is also the id that a view's RecIdByKey gives when it finds no record.
  for (const char* marks : {
           "<marked><ruid>1</ruid><ruid>3</ruid></marked>",
           "<marked/>",
           "<marked><ruid> 0 </ruid><ruid>0</ruid><ruid>7</ruid><ruid>8</ruid></marked>",
           "<marked><ruid>-2</ruid><ruid>-1</ruid><ruid>16777216</ruid><ruid>x</ruid></marked>",
           "<marked><ruid>2<b/>5</ruid><other><ruid>4</ruid></other></marked>",
           "<?xml version=\"1.0\" encoding=\"windows-1251\"?><marked><ruid>6</ruid></marked>",
           "<marked><ruid>1",
       })
    corpus.Add(marks);
  WriteDict(root, "marks_fuzz", {"<marked>", "</marked>", "<ruid>", "</ruid>", "<marked/>"});
}

void NumberDateSeeds(const fs::path& root) {
  TCorpus corpus(root, "numbers_dates_fuzz");
  // The checks in the order of the target's table; bit 7 of the first byte is the point.
  enum { kIntegers, kReals, kIntBound, kRealBounds, kFormat, kParse, kRoundTrip, kDateField };
  auto add = [&](int check, std::string_view text, bool point = false) {
    // kReals is 1, so the first byte is 0x81 with the point and 0x01 without it. The byte is made
    // as a string of length 1 because kIntegers makes it null, which has to count as content. The
    // enum's values go into the seeds, so a name inserted in its middle changes the check that
    // later seeds select.
    corpus.Add(std::string(1, static_cast<char>(check | (point ? 0x80 : 0))) + std::string(text));
  };
  // 2147483648 is one above the signed 32-bit range and 9223372036854775807 is the last signed
  // 64-bit value, so the two tell the integer widths apart.
  for (const char* text : {"42", " -2147483648 ", "+7", "2147483648", "9223372036854775807"})
    add(kIntegers, text);
  // 1e400 is above the range of a double and 4.9e-324 is about its smallest positive value;
  // 922337203685477,5807 is the largest currency, 9223372036854775807 ten-thousandths. Each text
  // goes in with the flag off and on, so that comma and point are both met under either setting.
  for (const char* text : {"1,5", "-0.25e-3", "1e400", "4.9e-324", "  12345678901234567890,5 ",
                           ".5", "5.", "1.000,5", "922337203685477,5807"}) {
    add(kReals, text);
    add(kReals, text, true);
  }
  // 2.5 and 3,5 lie halfway between integers, where rounding to even gives 2 and 4. -2147483648.4
  // is below the signed 32-bit range as it stands and inside it once rounded to the nearest
  // integer.
  for (const char* text : {"2.5", "3,5", " ", "-2147483648.4", "abc"}) add(kIntBound, text);
  for (const char* text : {"10.5", "1,5", "1.000,5", "", "5"}) add(kRealBounds, text);
  // The number agrees with the first record of the fixed file, which has DAYNUM 45306 beside PAID
  // 20240115.
  const std::string day = Le32(45306);  // 15 January 2024
  // A format seed is the four bytes of the day, two more bytes and the pattern. The two bytes are
  // given with their length because the first of them is null.
  for (const char* pattern : {"dd.mm.yyyy", "d/m/yy hh:nn:ss.zzz", "'at' h:mm \"o'clock\""})
    add(kFormat, day + std::string("\x00\x80", 2) + pattern);
  add(kFormat, Le32(0x80000000u) + std::string("\xFF\xFF", 2) + "yyyy-mm-dd");
  // The first byte is the number of characters before the pattern: 0x0A for 15.01.2024, 0x08 for
  // 20240115, 0x05 for 1/2/3 and 0x0B for 12:30:45.50. A changed text needs a changed count. The
  // literals are split behind that byte because a hex escape takes in all hex digits that follow
  // it, so \x0A15 would be one escape.
  for (const char* parse : {"\x0A"
                            "15.01.2024dd.mm.yyyy",
                            "\x08"
                            "20240115yyyymmdd",
                            "\x05"
                            "1/2/3d/m/yy",
                            "\x0B"
                            "12:30:45.50hh:nn:ss.z"})
    add(kParse, parse);
  add(kRoundTrip, std::string("\x00", 1) + day);
  add(kRoundTrip, std::string("\x5D", 1) + Le32(0xFFFFFFFFu));
  // The fourth pattern lacks the day, and the last is quoted text without any part of a date.
  for (const char* pattern : {"yyyymmdd", "dd.mm.yyyy", "dd.mm.yy", "mm.yyyy", "'no date'"})
    add(kDateField, pattern);
  WriteDict(root, "numbers_dates_fuzz",
            {"e", "E", "e-", ",", ".", "+", "-", "dd", "mm", "yyyy", "yy", "hh", "nn", "ss", "zzz",
             "'", "\"", "/", ":"});
}

// Makes the seeds of two targets: records in binary form for bin_record_data_fuzz, and whole
// answers, headers and body, for remote_answer_fuzz. The record seeds vary around the three names
// id, name and crc.
void RemoteSeeds(const fs::path& root) {
  using testing::BinData;
  using testing::TBinValue;
  const std::vector<std::string> names = {"id", "name", "crc"};
  TCorpus blocks(root, "bin_record_data_fuzz");
  blocks.Add(BinData(names, {}));
  // 1000 does not fit in one byte, and the text 4294967297 is 2^32 + 1, of which only 1 is left
  // when it is cut to 32 bits. The second row has a null where the first has a text.
  blocks.Add(BinData(
      names,
      {{TBinValue::Integer(1), TBinValue::String(std::string(u8"Мира"_w)), TBinValue::Integer(5)},
       {TBinValue::Integer(1000), TBinValue::Null(), TBinValue::String("4294967297")}}));
  // The same columns in other value forms, integers of the SmallInt and Byte codes among them, and
  // one extra byte behind the last record.
  blocks.Add(BinData(names, {{TBinValue::Integer(2, TBinValue::TValueCode::SmallInt),
                              TBinValue::Real(12.5f), TBinValue::Currency(-35250)},
                             {TBinValue::Integer(-7, TBinValue::TValueCode::Byte),
                              TBinValue::String(""), TBinValue::Null()}}) +
             "\x01");
  // The names differ from the usual ones in letter case only, and the crc is a text that is no
  // number.
  blocks.Add(BinData({"ID", "Name", "CRC"},
                     {{TBinValue::Integer(3), TBinValue::String("a"), TBinValue::String("x")}}));
  // The second name has a comma, a blank and quotes, characters that need quoting in a
  // comma-separated list, and id comes twice, so a lookup by name meets two columns.
  blocks.Add(BinData(
      {"id", "a, \"b\"", "crc", "id"},
      {{TBinValue::Integer(1), TBinValue::String("q"), TBinValue::Null(), TBinValue::Integer(2)}}));
  WriteDict(root, "bin_record_data_fuzz",
            {Le32(1), Le32(2), Le32(3), Le32(4), Le32(6), Le32(17), Le32(256), "id", "name", "crc",
             ",", "\"", " "});

  TComPtr<IPacker> packer = Supports<IPacker>(OskanFactory().CreateByName("Packer"));
  TCorpus answers(root, "remote_answer_fuzz");
  // A null byte parts the headers from the body. Content-Length 4 is the length of the first body,
  // <a/>; the packed answers below reuse the same headers as they are.
  const std::string ok = "Content-Length: 4\r\nX-Status: +OK";
  answers.Add(ok + '\0' + "<a/>");
  // The null is made as a string here because a literal plus '\0' would be pointer arithmetic and
  // add no byte; `ok` is a std::string, to which the character itself can be added.
  answers.Add("X-Status: -ERR\r\nContent-Type: text/xml" + std::string(1, '\0') +
              "<error><code>3</code><message>refused</message></error>");
  // This answer has no X-Status at all; the next one has the name in lower case, with a value that
  // is neither +OK nor -ERR.
  answers.Add("Server: x" + std::string(1, '\0') + "<html><body>Not Found</body></html>");
  answers.Add("x-status: maybe" + std::string(1, '\0') + "x");
  answers.Add(ok + '\0' + PackStream(*packer, "<a><fields><f>id</f></fields></a>"));
  answers.Add(ok + '\0' + PackStream(*packer, std::string(5000, 'z')));
  WriteDict(root, "remote_answer_fuzz",
            {"X-Status", "+OK", "-ERR", "PACK", "<error>", "<code>", "</code>", "\r\n", ": "});
}

// The first byte picks the kind of text: 0 a condition, 1 an order list, 2 assignments.
void MxserveSqlSeeds(const fs::path& root) {
  TCorpus corpus(root, "mxserve_sql_fuzz");
  // Each condition tries another form, among them a range, null tests, a list, a bit mask of the
  // lowest 64-bit integer, a negation, a comparison of two columns, a regular expression and an
  // escaped quote. The last one is a complete condition with a second statement behind it, and the
  // last order list below ends in the same way.
  for (const char* condition : {
           "(`flat` between 10 and 20)",
           "((`flat` >= 1) or ISNULL(NULLIF(`flat`, 0)))",
           "(`flat` in (1,3))",
           "(`flat` & -9223372036854775808)",
           "(not (length(`name`) > 0))",
           "((`id` = 1)and(`flat` <> `id`))",
           "((`name` REGEXP 'ab') OR (LOCATE('AB', UPPER(name)) = 1))",
           "(('x\\'y' = name) OR ISNULL(NULLIF(LENGTH(`name`), 0)))",
           "(`amount` <= 12.5e3); DROP TABLE t -- ",
       })
    corpus.Add(std::string(1, '\0') + condition);
  for (const char* order : {"name asc, flat DESC", "`name`", "name; DROP TABLE t"})
    corpus.Add(std::string(1, '\1') + order);
  // The assignments have an escaped quote within a value, a number with a decimal comma, an empty
  // text in single quotes, and a comment sign behind the last value.
  for (const char* set :
       {"`name`=\"a\\\"b\", `flat`=\"12\"", "`amount`=\"12,5\", note=''", "`name`=\"x\" -- "})
    corpus.Add(std::string(1, '\2') + set);
  WriteDict(root, "mxserve_sql_fuzz", {"`flat`",    "`name`",  "name",
                                       "amount",    "note",    "id",
                                       " and ",     " or ",    "not ",
                                       " between ", " in (",   " REGEXP ",
                                       "LOCATE(",   "UPPER(",  "LENGTH(",
                                       "ISNULL(",   "NULLIF(", "'",
                                       "\"",        "\\",      "`",
                                       "(",         ")",       ",",
                                       "=",         "<>",      "<=",
                                       ">=",        "&",       " asc",
                                       " desc",     "1.5e3",   "-9223372036854775808"});
}

}  // namespace
}  // namespace morvex::fuzz

// Returns 2 for a wrong number of arguments and 1 when a maker throws; seeds written before the
// failure stay in place. A work file that cannot be written ends the process with 2 through
// BrokenEnvironment, past the handler here. Each maker writes under target names of its own, so
// none overwrites the seeds of another.
int main(int argc, char** argv) {
  using namespace morvex::fuzz;
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus OUT\n");
    return 2;
  }
  try {
    const std::filesystem::path root = argv[1];
    DbfSeeds(root);
    LimIndexSeeds(root);
    KeptIndexSeeds(root);
    DefinitionSeeds(root);
    MarksSeeds(root);
    NumberDateSeeds(root);
    RemoteSeeds(root);
    MxserveSqlSeeds(root);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_corpus: %s\n", e.what());
    return 1;
  }
  return 0;
}
