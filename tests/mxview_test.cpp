// mxview as a program: output formats, record selection, editing, the registry, logging and
// exit statuses, run on generated dBASE files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "morvex/text.h"
#include "morvex/version.h"
#include "support/dbf_writer.h"
#include "support/remote_protocol.h"
#include "support/run_program.h"
#include "support/scripted_http_server.h"
#include "support/temp_folder.h"

namespace morvex {
namespace {

using testing::DbfImage;
using testing::ReadFileBytes;
using testing::RunProgram;
using testing::TDbfEncoding;
using testing::TDbfLayout;
using testing::TRun;

TDbfLayout Layout(TDbfEncoding encoding) {
  TDbfLayout layout;
  layout.Fields = {{"NAME", 'C', 12}, {"NUM", 'N', 4}};
  layout.Records = {
      {std::string(u8"Ленина"_w), "12"}, {"a,b \"q\"", "7"}, {std::string(u8"Ёж"_w), ""}};
  layout.Encoding = encoding;
  return layout;
}

constexpr const char* kCsv =
    "_,name,num\n"
    ",Ленина,12\n"
    ",\"a,b \"\"q\"\"\",7\n"
    ",Ёж,\n";

class MxviewTest : public ::testing::Test {
 protected:
  void SetUp() override { UseFile(TDbfEncoding::Oem866); }

  // Writes data.dbf in `encoding` and view.xml, a view over it that says so.
  void UseFile(TDbfEncoding encoding) {
    dbf = folder.Write("data.dbf", DbfImage(Layout(encoding))).string();
    const char* attr = encoding == TDbfEncoding::Win1251 ? R"( encoding="windows-1251")" : "";
    view =
        folder
            .Write(
                "view.xml",
                std::string(
                    R"(<morvex class="MX.Morvex" can-add-rec="1"><table class="MX.DBFTable" file="data.dbf")") +
                    attr + "/></morvex>")
            .string();
  }
  TRun Mxview(std::vector<std::string> args) {
    args.push_back(view);
    return RunProgram(MXVIEW_PATH, args, folder.Path());
  }
  TRun MxviewOn(std::vector<std::string> args) {
    return RunProgram(MXVIEW_PATH, args, folder.Path());
  }

  testing::TTempFolder folder;
  std::string dbf;
  std::string view;
};

TEST_F(MxviewTest, PrintsBothEncodingsInEveryFormat) {
  struct {
    const char* format;
    std::string expected;
  } formats[] = {{"csv", kCsv},
                 {"json",
                  "[\n"
                  "  {\"_\": \"\", \"name\": \"Ленина\", \"num\": \"12\"},\n"
                  "  {\"_\": \"\", \"name\": \"a,b \\\"q\\\"\", \"num\": \"7\"},\n"
                  "  {\"_\": \"\", \"name\": \"Ёж\", \"num\": \"\"}\n"
                  "]\n"},
                 {"table",
                  "_  name     num\n"
                  "-  -------  ---\n"
                  "   Ленина   12\n"
                  "   a,b \"q\"  7\n"
                  "   Ёж\n"}};
  for (TDbfEncoding encoding : {TDbfEncoding::Oem866, TDbfEncoding::Win1251}) {
    UseFile(encoding);
    for (const auto& f : formats) {
      SCOPED_TRACE(std::string(f.format) + (encoding == TDbfEncoding::Oem866 ? " cp866" : " 1251"));
      TRun run = Mxview({"--format", f.format});
      EXPECT_EQ(run.Code, 0);
      EXPECT_EQ(run.Out, f.expected);
      EXPECT_EQ(run.Err, "");
    }
    // Not a terminal: CSV.
    EXPECT_EQ(Mxview({}).Out, kCsv);
  }
}

// Values of every length up to three words, ASCII or not, with a byte that asks for quotes at
// each place or none: quoted exactly when they hold one, quotes doubled.
TEST_F(MxviewTest, CsvQuotesValuesOfEveryLength) {
  TDbfLayout layout;
  layout.Fields = {{"V", 'C', 30}};
  std::string expected = "_,v\n";
  const std::string letters = std::string(u8"Жёлтый"_w);
  for (size_t length = 1; length <= 26; ++length) {
    for (const char special : {'\0', ',', '"', '\r', '\n'}) {
      for (const bool cyrillic : {false, true}) {
        std::string value;
        for (size_t i = 0; i < length; ++i)
          value +=
              cyrillic && i % 3 == 1 ? letters[i % letters.size()] : static_cast<char>('a' + i);
        if (special != '\0') value[length / 2] = special;
        // Blanks and the line ends at either end are trimmed by the table.
        if (special == '\r' || special == '\n')
          if (length / 2 == 0 || length / 2 == length - 1) continue;
        layout.Records.push_back({value});
        std::string cell = Win1251ToUtf8(value);
        if (special != '\0') {
          std::string quoted = "\"";
          for (char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
          cell = quoted + "\"";
        }
        expected += "," + cell + "\n";
      }
    }
  }
  folder.Write("data.dbf", DbfImage(layout));
  TRun run = Mxview({"--format", "csv"});
  EXPECT_EQ(run.Code, 0);
  EXPECT_EQ(run.Out, expected);
}

TEST_F(MxviewTest, CountsSelectsAndOrders) {
  struct {
    std::vector<std::string> args;
    std::string expected;
  } rows[] = {
      {{"--count"}, "3\n"},
      {{"--head", "1"}, "_,name,num\n,Ленина,12\n"},
      {{"--head", "0"}, "_,name,num\n"},
      {{"--head", "99", "--fields", "num,name"}, "num,name\n12,Ленина\n7,\"a,b \"\"q\"\"\"\n,Ёж\n"},
      {{"--fields=NAME", "--head=1"}, "name\nЛенина\n"},
      {{"--ruid", "--fields", "name", "--head", "2"}, "ruid,name\n0,Ленина\n1,\"a,b \"\"q\"\"\"\n"},
      {{"--fields", "name,rec_time", "--format", "json", "--head", "1"},
       "[\n  {\"name\": \"Ленина\", \"rec_time\": null}\n]\n"},
      {{"--format", "json", "--head", "0"}, "[]\n"},
      // A record without a number passes a numeric limit.
      {{"--lim", R"(<lim><limit class="MX.IntLimit" field="num" min="10"/></lim>)", "--fields",
        "name"},
       "name\nЛенина\nЁж\n"},
      {{"--sort", R"(<sort><cmp class="MX.StrCmp" field="name"/></sort>)", "--fields", "name"},
       "name\n\"a,b \"\"q\"\"\"\nЁж\nЛенина\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.front());
    TRun run = Mxview(row.args);
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, row.expected);
  }
}

TEST_F(MxviewTest, MarksOnlyMarkedAndFind) {
  const std::string marks = "<marked><ruid>2</ruid><ruid>0</ruid><ruid>9</ruid></marked>";
  struct {
    std::vector<std::string> args;
    std::string expected;
  } rows[] = {
      {{"--marks", marks, "--only-marked", "--fields", "name"}, "name\nЛенина\nЁж\n"},
      // Marked records pass every limit.
      {{"--marks", marks, "--lim", R"(<lim><limit class="MX.IntLimit" field="num" eq="7"/></lim>)",
        "--fields", "name"},
       "name\nЛенина\n\"a,b \"\"q\"\"\"\nЁж\n"},
      {{"--marks", marks, "--only-marked", "--count"}, "2\n"},
      {{"--find", "num=7"}, "1\n"},
      {{"--find", "name=Ёж"}, "2\n"},
      {{"--find", "num=99"}, "\n"},
      // After an edit, the look-up and the count follow on their own lines.
      {{"--rec", "0", "--set", "num=8", "--find", "num=8", "--count"}, "0\n0\n3\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.back());
    TRun run = Mxview(row.args);
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, row.expected);
  }
  EXPECT_EQ(Mxview({"--find", "num"}).Code, 2);
  EXPECT_EQ(Mxview({"--marks", "<marked>"}).Code, 1);
}

TEST_F(MxviewTest, PrintsCalculatedFields) {
  const std::string calc = folder
                               .Write("calc.xml", R"(<morvex class="MX.Morvex">
      <table class="MX.DBFTable" file="data.dbf"/>
      <calc-fields>
        <field class="MX.StrReplaceField" name="short" source="name" old-pattern="ЛЕНИНА" new-pattern="Л."/>
        <field class="MX.MulField" name="double" source="num" param="2"/>
      </calc-fields></morvex>)")
                               .string();
  TRun run = MxviewOn({"--fields", "short,double", calc});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "short,double\nЛ.,24\n\"a,b \"\"q\"\"\",14\nЁж,0\n");
}

TEST_F(MxviewTest, WritesALimitIndexFileThatTheViewThenUses) {
  const std::string versioned =
      folder
          .Write(
              "versioned.xml",
              R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file="data.dbf" revision="3"/></morvex>)")
          .string();
  TRun run = MxviewOn({"--write-lim-index", "num", versioned});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, dbf + ".3.idx\n");
  EXPECT_TRUE(std::filesystem::exists(dbf + ".3.idx"));
  run = MxviewOn({"--debug", "--lim",
                  R"(<lim><limit class="MX.IntLimit" field="num" min="8"/></lim>)", "--fields",
                  "name", versioned});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "name\nЛенина\nЁж\n");
  EXPECT_NE(run.Err.find("успешно открыт"), std::string::npos) << run.Err;
  // A table without a revision has no index file to write; a bad field list is a usage error.
  EXPECT_EQ(Mxview({"--write-lim-index", "num"}).Code, 1);
  EXPECT_EQ(Mxview({"--write-lim-index", "num:float"}).Code, 2);
}

TEST_F(MxviewTest, PrintsAndEditsXmlTables) {
  const std::string inline_view =
      folder
          .Write("inline.xml", R"(<morvex class="MX.Morvex" can-add-rec="1">
      <table class="MX.XMLTable"><fields><field name="id"/><field name="name"/></fields>
        <records><record id="1" name="Ленина"/><record id="2"/></records></table></morvex>)")
          .string();
  TRun run = MxviewOn({"--fields", "id,name", inline_view});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "id,name\n1,Ленина\n2,\n");
  // A post lives in the document in memory: the new record is counted in the same run.
  run = MxviewOn({"--new", "--set", "id=3", "--set", "name=Мира", "--count", inline_view});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "2\n3\n");

  // The data of a dictionary package: a tar made with the system's tar.
  folder.Write("pkg/streets.xml", R"(<dictionary><fields><field name="name"/></fields>
      <records><record name="Садовая"/></records></dictionary>)");
  const std::string package = (folder.Path() / "streets.tar").string();
  ASSERT_EQ(std::system(("tar -cf '" + package + "' -C '" + (folder.Path() / "pkg").string() +
                         "' streets.xml")
                            .c_str()),
            0);
  const std::string dic_view =
      folder
          .Write("dic.xml", R"(<morvex class="MX.Morvex"><table class="MX.XMLTable">
              <dic xml-file="streets.xml">streets.tar</dic>
              <fields><field name="name"/></fields></table></morvex>)")
          .string();
  run = MxviewOn({"--fields", "name", dic_view});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "name\nСадовая\n");
  run = MxviewOn({"--rec", "0", "--set", "name=Мира", dic_view});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "0\n");
}

TEST_F(MxviewTest, EditsPostAndPrintTheRuid) {
  TRun run = Mxview({"--rec", "1", "--set", "name=Мира", "--set", "num=5"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "1\n");
  run = Mxview({"--new", "--set", "name=Новая"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "3\n");
  EXPECT_EQ(Mxview({}).Out, "_,name,num\n,Ленина,12\n,Мира,5\n,Ёж,\n,Новая,\n");
  // The file holds its text in code page 866.
  EXPECT_NE(ReadFileBytes(dbf).find(AnsiToOem(u8"      Мира"_w)), std::string::npos);
  EXPECT_EQ(Mxview({"--count"}).Out, "4\n");
}

// The same records in a dBASE file and behind a scripted server: mxview shows both alike.
TEST_F(MxviewTest, ARemoteTableReadsAndEditsAsTheDbaseTable) {
  TDbfLayout layout;
  layout.Fields = {{"ID", 'N', 4}, {"NAME", 'C', 12}, {"NUM", 'N', 4}};
  layout.Records = {{"0", std::string(u8"Ленина"_w), "12"},
                    {"1", "a,b \"q\"", "7"},
                    {"2", std::string(u8"Ёж"_w), ""}};
  folder.Write("data.dbf", DbfImage(layout));

  using testing::TBinValue;
  testing::TScriptedRemoteTable data({"_", "name", "num"}, false, 1);
  data.AddRecord(0, {TBinValue::String(""), TBinValue::String(std::string(u8"Ленина"_w)),
                     TBinValue::Integer(12)});
  data.AddRecord(1, {TBinValue::String(""), TBinValue::String("a,b \"q\""), TBinValue::Integer(7)});
  data.AddRecord(2,
                 {TBinValue::Null(), TBinValue::String(std::string(u8"Ёж"_w)), TBinValue::Null()});
  testing::TScriptedHttpServer server(
      [&](const testing::THttpRequest& r) { return data.Answer(r); });
  testing::TRemoteDefinition def;
  def.Host = server.Host();
  def.GetDataChildren = "<fetch-count>2</fetch-count>";
  const std::string remote =
      folder
          .Write("remote.xml",
                 "<morvex class=\"MX.Morvex\" can-add-rec=\"1\">" + def.Xml() + "</morvex>")
          .string();

  const std::vector<std::string> rows[] = {
      {"--format", "csv"},
      {"--format", "json"},
      {"--format", "table"},
      {"--count"},
      {"--ruid", "--fields", "name,num", "--head", "2"},
      {"--lim", R"(<lim><limit class="MX.IntLimit" field="num" min="10"/></lim>)"},
      {"--sort", R"(<sort><cmp class="MX.StrCmp" field="name"/></sort>)", "--format", "json"},
      {"--marks", "<marked><ruid>2</ruid></marked>", "--only-marked"},
      {"--find", "num=7"},
      {"--find", "name=Ёж"},
      {"--find", "num=99"},
      {"--rec", "1", "--set", "name=Мира", "--set", "num=5"},
      // The server gives a new record its key; the dBASE file takes it as written.
      {"--new", "--set", "id=3", "--set", "name=Новая"},
      {"--format", "json"},
  };
  for (const std::vector<std::string>& args : rows) {
    SCOPED_TRACE(args.back());
    std::vector<std::string> local = args, over = args;
    local.push_back(view);
    over.push_back(remote);
    const TRun expected = MxviewOn(local);
    const TRun run = MxviewOn(over);
    EXPECT_EQ(expected.Code, 0) << expected.Err;
    EXPECT_EQ(run.Code, 0) << run.Err;
    EXPECT_EQ(run.Out, expected.Out);
    EXPECT_EQ(run.Err, "");
  }
  EXPECT_EQ(data.RequestCounts["edit"], 2);
}

TEST_F(MxviewTest, AFailedEditWritesNothing) {
  const std::string before = ReadFileBytes(dbf);
  TRun run = Mxview({"--rec", "0", "--set", "name=x", "--set", "nope=1"});
  EXPECT_EQ(run.Code, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "TMorvex.FieldIdByName: Не могу найти поле \"nope\"\n");
  EXPECT_EQ(ReadFileBytes(dbf), before);

  run = Mxview({"--rec", "99", "--set", "name=x"});
  EXPECT_EQ(run.Code, 1);
  EXPECT_NE(run.Err, "");
  EXPECT_EQ(ReadFileBytes(dbf), before);

  // Another writer holds the file.
  int fd = ::open(dbf.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  run = Mxview({"--new", "--set", "name=x"});
  ::close(fd);
  EXPECT_EQ(run.Code, 1);
  EXPECT_EQ(run.Err.rfind("TDBFTable.PostChanges: Не удалось открыть файл \"" + dbf + "\": ", 0),
            0u)
      << run.Err;
  EXPECT_EQ(ReadFileBytes(dbf), before);
}

// A value its field does not take fails the run with the table's message and leaves the file
// as it was, a new record unwritten; a text cut to its field is posted and the cut shown.
TEST_F(MxviewTest, RefusedValuesWriteNothingAndACutTextIsShown) {
  const std::string before = ReadFileBytes(dbf);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--rec", "0", "--set", "num=12345"},
       "TDBFTable.SetFieldValue: значение \"12345\" не помещается в поле \"NUM\" шириной 4"},
      {{"--new", "--set", "name=x", "--set", "num=abc"},
       "TDBFTable.SetFieldValue: значение \"abc\" поля \"NUM\" не является числом"},
      {{"--rec", "0", "--set", "name=«Мира»"},
       "TDBFTable.SetFieldValue: символ U+00AB («) значения поля \"NAME\" не записывается в "
       "кодовой странице cp866"},
      {{"--new", "--set", "name=Rīga"},
       "TDBFTable.SetFieldValue: символ U+012B значения поля \"NAME\" не записывается в кодовой "
       "странице cp866"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    TRun run = Mxview(c.args);
    EXPECT_EQ(run.Code, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_NE(run.Err.find(c.message + "\n"), std::string::npos) << run.Err;
    EXPECT_EQ(ReadFileBytes(dbf), before);
  }

  TRun run = Mxview({"--rec", "0", "--set", "name=Привокзальная площадь", "--set", "num=3.5"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "0\n");
  EXPECT_NE(run.Err.find("TDBFTable.SetFieldValue: текст длиной 21 обрезан до ширины поля "
                         "\"NAME\" (12)\n"),
            std::string::npos)
      << run.Err;
  run = Mxview({"--format", "csv", "--head", "1"});
  EXPECT_EQ(run.Out, "_,name,num\n,Привокзальна,4\n");
}

TEST_F(MxviewTest, BadCommandLinesExitWithTwoAndTheUsage) {
  const std::vector<std::string> rows[] = {{},
                                           {"--bogus", "x.xml"},
                                           {"a.xml", "b.xml"},
                                           {"--head", "x", "a.xml"},
                                           {"--head", "-1", "a.xml"},
                                           {"--format", "xml", "a.xml"},
                                           {"--fields", "a,,b", "a.xml"},
                                           {"--set", "name=x", "a.xml"},
                                           {"--rec", "1", "a.xml"},
                                           {"--rec", "1", "--new", "--set", "a=1", "a.xml"},
                                           {"--set", "=1", "--new", "a.xml"},
                                           {"--count=1", "a.xml"},
                                           {"a.xml", "--lim"}};
  for (const std::vector<std::string>& args : rows) {
    SCOPED_TRACE(args.empty() ? "(none)" : args.front());
    TRun run = MxviewOn(args);
    EXPECT_EQ(run.Code, 2);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err.rfind("mxview: ", 0), 0u) << run.Err;
    EXPECT_NE(run.Err.find("\nusage: mxview [options] DEFINITION.xml\n"), std::string::npos);
  }
  TRun help = MxviewOn({"--help"});
  EXPECT_EQ(help.Code, 0);
  EXPECT_EQ(help.Out.rfind("usage: mxview", 0), 0u);
  TRun version = MxviewOn({"--version"});
  EXPECT_EQ(version.Code, 0);
  EXPECT_EQ(version.Out, std::string("mxview ") + MorvexVersion() + "\n");
}

// The README's option table has a row for every option that --help lists.
TEST_F(MxviewTest, TheReadmeListsEveryOption) {
  const char* source = std::getenv("MORVEX_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "MORVEX_SOURCE_DIR is not set (ctest sets it)";
  const std::string readme = ReadFileBytes((std::filesystem::path(source) / "README.md").string());
  const std::string help = MxviewOn({"--help"}).Out;
  const std::regex option(R"(\n  (--[a-z-]+))");
  int options = 0;
  for (std::sregex_iterator m(help.begin(), help.end(), option), end; m != end; ++m, ++options)
    EXPECT_NE(readme.find("\n| `" + (*m)[1].str()), std::string::npos) << (*m)[1];
  EXPECT_GT(options, 10);
}

TEST_F(MxviewTest, LibraryFailuresExitWithOne) {
  const std::string missing = (folder.Path() / "missing.xml").string();
  const std::string not_xml = folder.Write("bad.xml", "not xml").string();
  const std::string no_view =
      folder.Write("table.xml", R"(<table class="MX.DBFTable" file="data.dbf"/>)").string();
  struct {
    std::vector<std::string> args;
    std::string message_start;
  } rows[] = {
      {{missing}, "Не могу открыть файл \"" + missing + "\": No such file or directory"},
      {{not_xml}, "Файл \"" + not_xml + "\" не является документом XML"},
      {{no_view}, "Определение в файле \"" + no_view + "\" не задаёт представление"},
      {{"--lim", R"(<lim><limit class="MX.NoSuchLimit" field="num"/></lim>)", view},
       "Неизвестный класс \"MX.NoSuchLimit\""},
      {{"--fields", "nope", view}, "TMorvex.FieldIdByName: Не могу найти поле \"nope\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message_start);
    TRun run = MxviewOn(row.args);
    EXPECT_EQ(run.Code, 1);
    EXPECT_EQ(run.Err.rfind(row.message_start, 0), 0u) << run.Err;
  }
}

TEST_F(MxviewTest, RegistryViewsCanBeBasedOn) {
  folder.Write("reg/views.xml",
               R"(<views><view name="base" remote="0"><morvex class="MX.Morvex">)"
               R"(<table class="MX.DBFTable" file="../data.dbf"/></morvex></view></views>)");
  const std::string on_base =
      folder.Write("on_base.xml", R"(<morvex class="MX.Morvex" based-on="base"/>)").string();
  const std::string registry = (folder.Path() / "reg/views.xml").string();
  TRun run = MxviewOn({"--registry", registry, on_base});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, kCsv);
  EXPECT_EQ(run.Err, "");

  // Opening a registered view is an informational line: shown only with --verbose.
  run = MxviewOn({"--verbose", "--registry", registry, "--count", on_base});
  EXPECT_EQ(run.Out, "3\n");
  EXPECT_NE(run.Err.find("Открытие \"base\"\n"), std::string::npos) << run.Err;

  run = MxviewOn({"--registry", (folder.Path() / "data.dbf").string(), on_base});
  EXPECT_EQ(run.Code, 1);
}

TEST_F(MxviewTest, DebugTurnsOnTheTrace) {
  const std::string lim = R"(<lim><limit class="MX.IntLimit" field="num" min="1"/></lim>)";
  EXPECT_EQ(Mxview({"--count", "--lim", lim}).Err, "");
  TRun run = Mxview({"--debug", "--count", "--lim", lim});
  EXPECT_EQ(run.Out, "3\n");
  EXPECT_NE(run.Err.find(".Set_LimXML: " + lim), std::string::npos) << run.Err;
}

TEST_F(MxviewTest, TheBundledExampleRuns) {
  const char* source = std::getenv("MORVEX_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "MORVEX_SOURCE_DIR is not set (ctest sets it)";
  const std::filesystem::path examples = std::filesystem::path(source) / "examples";
  const std::string xml = (folder.Path() / "streets.xml").string();
  std::filesystem::copy_file(examples / "streets.xml", xml);
  TRun made =
      RunProgram(MAKE_DBF_PATH,
                 {(examples / "streets.txt").string(), (folder.Path() / "streets.dbf").string()},
                 folder.Path());
  ASSERT_EQ(made.Code, 0) << made.Err;
  TRun run = MxviewOn({"--fields", "street,house", xml});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out.rfind("street,house\nЛенина,2\nЛенина,2а\nЛенина,12\nМира,9\n", 0), 0u)
      << run.Out;
  EXPECT_EQ(MxviewOn({"--count", xml}).Out, "7\n");

  // The README's first view, over the same file.
  const std::string first = (folder.Path() / "first_view.xml").string();
  std::filesystem::copy_file(examples / "first_view.xml", first);
  run = MxviewOn({"--format", "csv", "--fields", "street,house,flat", first});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "street,house,flat\nЛенина,2а,17\nМира,101,44\nСадовая,7/1,12\n");
}

}  // namespace
}  // namespace morvex
