// mxview over remote views, against mxserve over SQLite and over the private MariaDB: the
// limit and sort texts of an in-based view go to the server, and mxview shows the records and
// the order that a local view with the same texts shows over the same data; registry files
// hold remote views; `scripts/example --remote` serves the bundled example and shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "morvex/text.h"
#include "support/backend_envs.h"
#include "support/dbf_writer.h"
#include "support/run_program.h"
#include "support/served_database.h"

namespace morvex {
namespace {

using testing::TBackend;
using testing::TRun;

// Letter cases, Ё and Е, Latin and Cyrillic, ties, missing numbers.
constexpr std::string_view kStreets = R"(encoding windows-1251
field STREET C 20
field HOUSE C 6
field FLAT N 4
field AMOUNT N 10 2
record Ленина | 12 | 3 | 1500.50
record ленина | 2а | 17 | 820.00
record Ленина | 2 | 1 | 99.90
record Мира | 101 | 44 | 2310.75
record мира | 9 | 5 | 0.00
record Садовая | 7/1 | 12 | 1200.00
record Ёлочная | 1 | 1 | 50.00
record Елочная | 3 | | 75.25
record елочная | 5 | 8 |
record abc | 10 | 17 | 100.50
record ABD | 11 | 5 | 100.50
record Abc | 12 | 44 | 3.10
record zeta | 1 | 0 | -5.00
record Zeta | 2 | -3 | -0.75
record Лесная | 4 | 17 | 999.99
record лесная | 6 | 9 | 1999.00
record Мира | 3 | 12 | 450.00
record Садовая | 1 | | 12.00
record Ёж | 1 | 2 | 2.00
record ёж | 2 | 2 | 2.01
)";

constexpr std::string_view kLocal =
    R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file="streets.dbf" )"
    R"(encoding="windows-1251"/></morvex>)";

// One database per backend with the table "streets" imported from the local view, a server
// over it, and the definitions that reach it.
class TBackendEnv {
 public:
  explicit TBackendEnv(TBackend backend) : FDb(backend, MXSERVE_PATH, "mxview") {
    const testing::TTempFolder& folder = FDb.Folder();
    folder.Write("streets.dbf", testing::DbfImage(testing::ParseDbfSource(kStreets)));
    Local = folder.Write("local.xml", kLocal).string();
    FDb.Import("streets", Local);
    FServer = FDb.Serve();
    const std::string remote_view =
        "<morvex class=\"MX.RemoteMorvex\">" + testing::DefinitionFor(*FServer).Xml() + "</morvex>";
    Registry = folder
                   .Write("registry.xml", "<views><view name=\"streets\" remote=\"1\">" +
                                              remote_view + "</view></views>")
                   .string();
    Named = folder
                .Write("named.xml", R"(<morvex class="MX.Morvex" lim-and-sort-in-based-mx="1" )"
                                    R"(based-on="streets"/>)")
                .string();
    Inline = folder
                 .Write("inline.xml",
                        R"(<morvex class="MX.Morvex" lim-and-sort-in-based-mx="1"><based-on>)" +
                            remote_view + "</based-on></morvex>")
                 .string();
  }
  const testing::TMxserveProcess& Server() const { return *FServer; }
  const std::filesystem::path& Folder() const { return FDb.Folder().Path(); }
  void Stop() { EXPECT_EQ(FServer->Stop(), 0) << FServer->Stderr(); }

  std::string Local, Registry, Named, Inline;

 private:
  testing::TServedDatabase FDb;
  std::unique_ptr<testing::TMxserveProcess> FServer;
};

using TEnvs = testing::TBackendEnvs<TBackendEnv>;
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TEnvs);

class MxviewRemoteTest : public ::testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    if (!testing::BackendAvailable(GetParam())) GTEST_SKIP() << testing::kNoMariaDb;
    Env = &TEnvs::Get(GetParam());
  }
  TRun Mxview(const std::vector<std::string>& args) {
    return testing::RunProgram(MXVIEW_PATH, args, Env->Folder());
  }

  TBackendEnv* Env = nullptr;
};

// The remote view shows the records and the order of the local one, for number and text keys
// (letter case ignored, Ё after Е, Latin before Cyrillic, ties by the records' order).
TEST_P(MxviewRemoteTest, AnInBasedViewShowsWhatALocalViewShows) {
  struct TCase {
    const char* Name;
    const char* Lim;  // "" for none
    const char* Sort;
  } cases[] = {
      {"numbers ascending",
       R"(<lim><limit class="MX.IntLimit" field="flat" min="2" max="17")"
       R"( not-null-meets="1"/></lim>)",
       R"(<sort><cmp class="MX.IntCmp" field="flat"/></sort>)"},
      {"decimals descending",
       R"(<lim><limit class="MX.CurrencyLimit" field="amount" min="0.5" max="1999.5")"
       R"( not-null-meets="1"/></lim>)",
       R"(<sort><cmp class="MX.CurrencyCmp" field="amount" order="desc"/></sort>)"},
      {"texts", R"(<lim><limit class="MX.StrLimit" field="street" eq="е"/></lim>)",
       R"(<sort><cmp class="MX.StrCmp" field="street"/></sort>)"},
      {"texts descending, then numbers", "",
       R"(<sort><cmp class="MX.StrCmp" field="street" order="desc"/>)"
       R"(<cmp class="MX.IntCmp" field="flat" order="desc"/></sort>)"},
      {"every record by text then number",
       R"(<lim><limit class="MX.BooleanLimit" op="or"><limit class="MX.StrLimit" field="street")"
       R"( eq="^[A-Za-z]" /><limit class="MX.IntSetLimit" field="flat" values="1,2,44")"
       R"( not-null-meets="1"/></limit></lim>)",
       R"(<sort><cmp class="MX.StrCmp" field="street"/><cmp class="MX.StrCmp" field="house"/>)"
       R"(</sort>)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Not the amounts: a view shows them as its table has them, the dBASE table its text, the
    // remote table the number.
    std::vector<std::string> args = {"--format", "csv", "--fields", "street,house,flat"};
    if (*c.Lim) args.insert(args.end(), {"--lim", c.Lim});
    args.insert(args.end(), {"--sort", c.Sort});
    std::vector<std::string> local = args, named = args, in_line = args;
    local.push_back(Env->Local);
    named.insert(named.end(), {"--registry", Env->Registry, Env->Named});
    in_line.push_back(Env->Inline);
    const TRun here = Mxview(local), remote = Mxview(named), inline_remote = Mxview(in_line);
    ASSERT_EQ(here.Code, 0) << here.Err;
    EXPECT_EQ(remote.Code, 0) << remote.Err;
    EXPECT_GT(std::count(here.Out.begin(), here.Out.end(), '\n'), 3) << here.Out;
    EXPECT_EQ(remote.Out, here.Out);
    EXPECT_EQ(inline_remote.Out, here.Out);
  }
}

TEST_P(MxviewRemoteTest, CountsAndHeadsOfARemoteView) {
  const std::string lim = R"(<lim><limit class="MX.StrLimit" field="street" eq="лен"/></lim>)";
  TRun count = Mxview({"--registry", Env->Registry, "--lim", lim, "--count", Env->Named});
  EXPECT_EQ(count.Code, 0) << count.Err;
  EXPECT_EQ(count.Out, "3\n");
  TRun head = Mxview({"--registry", Env->Registry, "--lim", lim, "--sort",
                      R"(<sort><cmp class="MX.IntCmp" field="flat" order="desc"/></sort>)",
                      "--head", "2", "--ruid", "--fields", "street,flat", Env->Named});
  EXPECT_EQ(head.Code, 0) << head.Err;
  EXPECT_EQ(head.Out, "ruid,street,flat\n2,ленина,17\n1,Ленина,3\n");
  // A sort field the server would not take fails with its message.
  TRun bad = Mxview({"--registry", Env->Registry, "--sort",
                     R"(<sort><cmp class="MX.StrCmp" field="a b"/></sort>)", Env->Named});
  EXPECT_EQ(bad.Code, 1);
  EXPECT_NE(bad.Err.find("недопустимое имя поля \"a b\""), std::string::npos) << bad.Err;
}

// The text without the trailing zeros of its decimal numbers, which a dBASE field keeps and a
// database does not.
std::string WithoutTrailingZeros(const std::string& text) {
  static const std::regex zeros(R"((\d\.\d*?)0+(\D|$))"), point(R"((\d)\.(\D|$))");
  return std::regex_replace(std::regex_replace(text, zeros, "$1$2"), point, "$1$2");
}

// The same records give the same CSV, TSV, JSON and JSON lines through the local view, through
// the server's URL and through a registered remote view.
TEST_P(MxviewRemoteTest, MachineFormatsAgreeLocallyAndRemotely) {
  const std::string url = Env->Server().Url() + "getdata.fpsp?table-name=streets&fetch-count=7";
  for (const char* format : {"csv", "tsv", "json", "jsonl"}) {
    SCOPED_TRACE(format);
    const std::vector<std::string> args = {"--format", format, "--fields",
                                           "street,house,flat,amount"};
    std::vector<std::string> local = args, over_url = args, named = args;
    local.push_back(Env->Local);
    over_url.push_back(url);
    named.insert(named.end(), {"--registry", Env->Registry, Env->Named});
    const TRun here = Mxview(local), there = Mxview(over_url), registered = Mxview(named);
    ASSERT_EQ(here.Code, 0) << here.Err;
    ASSERT_EQ(there.Code, 0) << there.Err;
    EXPECT_EQ(there.Err, "");
    EXPECT_NE(here.Out.find("1500.50"), std::string::npos) << here.Out;
    EXPECT_EQ(WithoutTrailingZeros(there.Out), WithoutTrailingZeros(here.Out));
    EXPECT_EQ(registered.Out, there.Out);
  }
}

// --where and --order-by go to the server as the texts they stand for, and select there what
// they select in the local view.
TEST_P(MxviewRemoteTest, WhereAndOrderByGoToTheServer) {
  const std::string url = Env->Server().Url() + "getdata.fpsp?table-name=streets";
  const char* wheres[] = {
      "flat >= 5 and flat < 17",
      "flat != 5",
      "not flat > 5",
      "flat is null",
      "flat in (1, 44, 0)",
      "flat not in (1, 44)",
      "amount >= 100",
      "amount = 100.5",
      "amount between -1 and 2",
      "amount < 0 or amount is null",
      "street like '%ен%'",
      "street = 'мира'",
      "street like 'ё%'",
      "street not like '%а%'",
      "street in ('abc', 'Zeta')",
      "street like 'ab_'",
      "house like '_'",
      "not (street = 'Мира' or flat > 10)",
  };
  for (const char* where : wheres) {
    SCOPED_TRACE(where);
    const std::vector<std::string> args = {"--format", "csv", "--fields",   "street,house,flat",
                                           "--where",  where, "--order-by", "street, house desc"};
    std::vector<std::string> local = args, over_url = args;
    local.push_back(Env->Local);
    over_url.push_back(url);
    const TRun here = Mxview(local), there = Mxview(over_url);
    ASSERT_EQ(here.Code, 0) << here.Err;
    EXPECT_EQ(there.Code, 0) << there.Err;
    EXPECT_GT(std::count(here.Out.begin(), here.Out.end(), '\n'), 1) << here.Out;
    EXPECT_EQ(there.Out, here.Out);
  }
}

// A server's error answer is shown once, as its code and message.
TEST_P(MxviewRemoteTest, AServerErrorIsShownOnce) {
  const std::string url = Env->Server().Url() + "getdata.fpsp";
  TRun run = Mxview({url + "?table-name=nosuch"});
  EXPECT_EQ(run.Code, 1);
  EXPECT_EQ(run.Err, "mxview: Во время вызова \"" + url +
                         "\" произошла ошибка EMorvexError: \"CheckAndGetResponseDataNode: Скрипт "
                         "вернул ошибку 1: Неизвестная таблица \"nosuch\"\"\n");
}

TEST_P(MxviewRemoteTest, SchemaOfAServersTable) {
  TRun run = Mxview({"--schema", "--format", "csv",
                     Env->Server().Url() + "getdata.fpsp?table-name=streets&key-field=id"});
  EXPECT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "field,kind,type,width,decimals,table,records,code_page\n"
            "id,integer,,,,MX.RemoteTable,20,\n"
            "_,text,,,,MX.RemoteTable,20,\n"
            "street,text,,,,MX.RemoteTable,20,\n"
            "house,text,,,,MX.RemoteTable,20,\n"
            "flat,integer,,,,MX.RemoteTable,20,\n"
            "amount,decimal,,,,MX.RemoteTable,20,\n"
            "crc,text,,,,MX.RemoteTable,20,\n");
}

INSTANTIATE_TEST_SUITE_P(Backends, MxviewRemoteTest,
                         ::testing::Values(TBackend::Sqlite, TBackend::MariaDb),
                         [](const ::testing::TestParamInfo<TBackend>& info) {
                           return testing::BackendName(info.param);
                         });

// `scripts/example --remote` builds nothing when told which build to use, imports the bundled
// example into SQLite, serves it on a free port, shows the remote view and stops the server.
TEST(ExampleScriptTest, TheRemoteExampleRuns) {
  const char* source = std::getenv("MORVEX_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "MORVEX_SOURCE_DIR is not set (ctest sets it)";
  testing::TTempFolder folder;
  const std::string script = (std::filesystem::path(source) / "scripts" / "example").string();
  const std::string build = "MORVEX_EXAMPLE_BUILD=" + std::string(MORVEX_BUILD_DIR);
  TRun run = testing::RunProgram("/usr/bin/env", {build, script, "--remote"}, folder.Path());
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out,
            "id,street,house,flat\n2,Ленина,2а,17\n4,Мира,9,5\n5,Мира,101,44\n"
            "6,Набережная,15,8\n7,Садовая,7/1,12\n");
  // Options go on to mxview; the limit goes to the server with the view's own.
  run = testing::RunProgram(
      "/usr/bin/env",
      {build, script, "--remote", "--format", "csv", "--fields", "street,flat", "--lim",
       R"(<lim><limit class="MX.StrLimit" field="street" eq="мира"/></lim>)"},
      folder.Path());
  ASSERT_EQ(run.Code, 0) << run.Err;
  EXPECT_EQ(run.Out, "street,flat\nМира,5\nМира,44\n");
}

}  // namespace
}  // namespace morvex
