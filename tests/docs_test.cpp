// The documentation a user finds: every relative link of README.md and doc/*.md leads to a
// file that exists and, with a "#fragment", to a heading of it; every page of doc/ is listed
// in the README; the manual page of each program has an entry for every option its usage
// names, and no entry for an option it has not, and names the program's version.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/mxserve_process.h"

namespace morvex {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;

// The page without its fenced code blocks (their lines become empty), and its headings.
struct TPage {
  std::string Prose;
  std::vector<std::string> Headings;
};

TPage ParsePage(const std::string& text) {
  TPage page;
  std::istringstream lines(text);
  std::string line;
  bool in_code = false;
  while (std::getline(lines, line)) {
    if (line.rfind("```", 0) == 0) {
      in_code = !in_code;
      page.Prose += '\n';
      continue;
    }
    if (in_code) {
      page.Prose += '\n';
      continue;
    }
    if (line.rfind('#', 0) == 0) {
      size_t text_at = line.find_first_not_of('#');
      if (text_at != std::string::npos && line[text_at] == ' ')
        page.Headings.push_back(line.substr(text_at + 1));
    }
    page.Prose += line + '\n';
  }
  return page;
}

// The anchor a heading gets where the pages are read: lower case, blanks become hyphens,
// punctuation other than hyphens and underscores goes; repeated headings get "-1", "-2", ...
std::set<std::string> Anchors(const std::vector<std::string>& headings) {
  std::set<std::string> anchors;
  std::map<std::string, int> seen;
  for (const std::string& heading : headings) {
    std::string anchor;
    for (unsigned char c : heading) {
      if (c >= 0x80 || std::isalnum(c) || c == '-' || c == '_')
        anchor += static_cast<char>(c < 0x80 ? std::tolower(c) : c);
      else if (c == ' ')
        anchor += '-';
    }
    int n = seen[anchor]++;
    anchors.insert(n == 0 ? anchor : anchor + "-" + std::to_string(n));
  }
  return anchors;
}

class DocsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("MORVEX_SOURCE_DIR");
    if (!source) GTEST_SKIP() << "MORVEX_SOURCE_DIR is not set (ctest sets it)";
    Root = fs::path(source);
    Pages.push_back(Root / "README.md");
    for (const fs::directory_entry& e : fs::directory_iterator(Root / "doc"))
      if (e.path().extension() == ".md") Pages.push_back(e.path());
  }

  fs::path Root;
  std::vector<fs::path> Pages;
};

TEST_F(DocsTest, EveryRelativeLinkResolves) {
  const std::regex link(R"(\[[^\]]*\]\(([^)\s]+)\))");
  std::map<fs::path, std::set<std::string>> anchors_of;
  auto anchors = [&](const fs::path& file) -> const std::set<std::string>& {
    auto it = anchors_of.find(file);
    if (it == anchors_of.end())
      it =
          anchors_of.emplace(file, Anchors(ParsePage(ReadFileBytes(file.string())).Headings)).first;
    return it->second;
  };
  int links = 0;
  for (const fs::path& page : Pages) {
    const std::string prose = ParsePage(ReadFileBytes(page.string())).Prose;
    for (std::sregex_iterator m(prose.begin(), prose.end(), link), end; m != end; ++m) {
      const std::string target = (*m)[1];
      if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
      SCOPED_TRACE(fs::relative(page, Root).string() + ": " + target);
      ++links;
      const size_t hash = target.find('#');
      const std::string path = target.substr(0, hash);
      const fs::path file = path.empty() ? page : page.parent_path() / path;
      if (!fs::exists(file)) {
        ADD_FAILURE() << "no such file";
        continue;
      }
      if (hash == std::string::npos) continue;
      EXPECT_EQ(anchors(fs::canonical(file)).count(target.substr(hash + 1)), 1u)
          << "no such heading";
    }
  }
  EXPECT_GT(links, 0);
}

TEST_F(DocsTest, TheReadmeListsEveryPage) {
  const std::string readme = ParsePage(ReadFileBytes((Root / "README.md").string())).Prose;
  for (const fs::path& page : Pages) {
    if (page.filename() == "README.md") continue;
    EXPECT_NE(readme.find("](doc/" + page.filename().string() + ")"), std::string::npos)
        << page.filename() << " is missing from the README's list of pages";
  }
}

// The options ("--name", "-x") a text names, each once.
std::set<std::string> Options(const std::string& text) {
  const std::regex option(R"((^|[\s\[(|,])(--?[a-z][a-z0-9-]*))");
  std::set<std::string> found;
  for (std::sregex_iterator m(text.begin(), text.end(), option), end; m != end; ++m)
    found.insert((*m)[2]);
  return found;
}

// A manual page's text as it reads: font changes dropped, "\-" a hyphen.
std::string PageText(const std::string& roff) {
  return std::regex_replace(std::regex_replace(roff, std::regex(R"(\\f[BIRP])"), ""),
                            std::regex(R"(\\-)"), "-");
}

TEST_F(DocsTest, EveryOptionOfTheUsageHasItsEntryInTheManualPage) {
  const struct {
    const char* Program;
    const char* Page;
  } programs[] = {{MXVIEW_PATH, "tools/mxview/mxview.1"},
                  {MXSERVE_PATH, "tools/mxserve/mxserve.1"}};
  for (const auto& p : programs) {
    SCOPED_TRACE(p.Page);
    const testing::TProgramRun help = testing::RunProgram(p.Program, {"--help"});
    ASSERT_EQ(help.Status, 0) << help.Err;
    std::set<std::string> usage = Options(help.Out);
    // Every program takes these, whether its usage names them or not.
    usage.insert({"--help", "-h", "--version"});
    // The entries: the tag line after each ".TP". The title line names the version that the
    // program prints ("mxview 0.1.0").
    const std::string version = testing::RunProgram(p.Program, {"--version"}).Out;
    const size_t blank = version.find(' ');
    const std::string title =
        "\"morvex " + version.substr(blank + 1, version.size() - blank - 2) + "\"";
    std::istringstream lines(PageText(ReadFileBytes((Root / p.Page).string())));
    std::set<std::string> entries;
    for (std::string line, tag; std::getline(lines, line);) {
      if (line.rfind(".TH ", 0) == 0) {
        EXPECT_NE(line.find(title), std::string::npos) << line << " is not of " << version;
      }
      if (line == ".TP" && std::getline(lines, tag)) entries.merge(Options(tag));
    }
    for (const std::string& option : usage)
      EXPECT_EQ(entries.count(option), 1u) << option << " has no entry in the page";
    for (const std::string& option : entries)
      EXPECT_EQ(usage.count(option), 1u) << option << " is no option of the program";
  }
}

}  // namespace
}  // namespace morvex
