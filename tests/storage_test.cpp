/*
 * Exercises the settings storage through its read, update and file-name functions on real files in
 * temporary folders. The fixture points MORVEX_STORAGE_FILE into a subfolder that its setup does
 * not create, while the location test unsets that variable and steers the path through
 * XDG_CONFIG_HOME and HOME. Results are checked by reading values back and by looking at the text,
 * file names and permission bits on disk. The environment belongs to the whole process, so TEnvVar
 * objects restore it when a test ends.
 */
#include "morvex/storage.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "morvex/errors.h"
#include "morvex/text.h"
#include "morvex/xml.h"
#include "support/temp_folder.h"

namespace morvex {
namespace {

namespace fs = std::filesystem;
using testing::TTempFolder;

// Sets an environment variable for the scope, then restores it.
class TEnvVar {
 public:
  TEnvVar(const char* name, std::optional<std::string> value) : FName(name) {
    // Copied before the change, because setenv or unsetenv may invalidate the pointer from getenv.
    // An empty FOld means the variable was not set, which differs from set to an empty text.
    if (const char* old = std::getenv(name)) FOld = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~TEnvVar() {
    if (FOld)
      ::setenv(FName, FOld->c_str(), 1);
    else
      ::unsetenv(FName);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* FName;
  std::optional<std::string> FOld;
};

std::string FileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class StorageTest : public ::testing::Test {
 protected:
  // The order of these members matters: FFile is built from FFolder and FEnv from FFile.
  // Destruction runs backwards, so the variable is restored before the folder object goes.
  TTempFolder FFolder;
  fs::path FFile = FFolder.Path() / "settings" / "storage.xml";
  TEnvVar FEnv{"MORVEX_STORAGE_FILE", FFile.string()};
};

TEST_F(StorageTest, ValuesPersistInTheFile) {
  std::string value = "unchanged";
  // With no file yet, a read reports false and leaves the caller's string as it was.
  EXPECT_FALSE(ReadValueFromStorage("//uid", value));
  EXPECT_EQ(value, "unchanged");

  UpdateValueInStorage(nullptr, "//uid", "6F9619FF-8B86-D011-B42D-00C04FC964FF");
  // The second write to the same path replaces the first: the file text below has a single uid
  // element.
  UpdateValueInStorage(nullptr, "//uid", "11111111-2222-3333-4444-555555555555");
  UpdateValueInStorage(nullptr, "proxy/@host", u8"сервер"_w);
  EXPECT_TRUE(ReadValueFromStorage("//uid", value));
  EXPECT_EQ(value, "11111111-2222-3333-4444-555555555555");
  EXPECT_TRUE(ReadValueFromStorage("proxy/@host", value));
  EXPECT_EQ(value, u8"сервер"_w);
  EXPECT_FALSE(ReadValueFromStorage("//other", value));

  // "//uid" becomes an element directly under the root, "proxy/@host" an attribute on a new proxy
  // element. The host was passed in Windows-1251 and is stored as UTF-8.
  EXPECT_EQ(FileText(FFile),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<storage><uid>11111111-2222-3333-4444-555555555555</uid>"
            "<proxy host=\"сервер\"/></storage>\n");
  EXPECT_EQ(StorageFileName(), FFile.string());
  // Nothing but the file and the lock file of its updates is left behind in its folder.
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(FFile.parent_path()))
    left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{FFile.filename().string(),
                                         FFile.filename().string() + ".lock"}));
}

TEST_F(StorageTest, TheCallersDocumentGetsTheValueWhereThePathSelectsANode) {
  TComPtr<IXmlNode> def =
      CreateNode("<remote><get-data><uid/></get-data></remote>", "remote/get-data");
  UpdateValueInStorage(def.Get(), "//uid", "ABC");
  EXPECT_EQ(NodeAsStr(def.Get(), "//uid", ""), "ABC");

  // This document has no uid node, so it must stay unchanged while the file still receives the
  // value.
  TComPtr<IXmlNode> bare = CreateNode("<get-data/>", "get-data");
  UpdateValueInStorage(bare.Get(), "//uid", "DEF");
  EXPECT_EQ(bare->OwnerDocument()->Xml(), "<get-data/>");
  std::string value;
  EXPECT_TRUE(ReadValueFromStorage("//uid", value));
  EXPECT_EQ(value, "DEF");
}

TEST_F(StorageTest, PathsThatCannotBeCreatedFail) {
  // In turn: a predicate, a wildcard, a root other than storage, a step below an attribute, and a
  // function call instead of a path.
  for (const char* xpath : {"//a[1]", "a/*", "/other/uid", "a/@x/b", "count(a)"}) {
    SCOPED_TRACE(xpath);
    EXPECT_THROW(UpdateValueInStorage(nullptr, xpath, "v"), EMorvexError);
  }
  // The loop above already requires this path to throw; here only the message is compared.
  try {
    UpdateValueInStorage(nullptr, "//a[1]", "v");
  } catch (const EMorvexError& e) {
    EXPECT_EQ(e.Message(), u8"Путь \"//a[1]\" не годится для записи в хранилище настроек"_w);
  }
  // A refused path must not leave even an empty storage behind.
  EXPECT_FALSE(fs::exists(FFile));
  // An absolute path works when its first step is the root element. Reading it back as "a/b" shows
  // that relative paths start at that root.
  UpdateValueInStorage(nullptr, "/storage/a/b", "1");
  std::string value;
  EXPECT_TRUE(ReadValueFromStorage("a/b", value));
  EXPECT_EQ(value, "1");
}

TEST_F(StorageTest, ABrokenFileIsNotOverwritten) {
  fs::create_directories(FFile.parent_path());
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // read.
  std::ofstream(FFile) << "not xml";
  std::string value;
  EXPECT_THROW(ReadValueFromStorage("//uid", value), EMorvexError);
  EXPECT_THROW(UpdateValueInStorage(nullptr, "//uid", "x"), EMorvexError);
  EXPECT_EQ(FileText(FFile), "not xml");
}

TEST(StorageLocationTest, TheFileLivesInAPrivateConfigurationFolder) {
  TTempFolder folder;
  TEnvVar no_override("MORVEX_STORAGE_FILE", std::nullopt);
  {
    // Scoped to this block, so that XDG_CONFIG_HOME is restored before no_xdg saves and unsets it
    // for the HOME case.
    TEnvVar xdg("XDG_CONFIG_HOME", (folder.Path() / "xdg").string());
    fs::path expected = folder.Path() / "xdg" / "morvex" / "storage.xml";
    EXPECT_EQ(StorageFileName(), expected.string());
    UpdateValueInStorage(nullptr, "//uid", "X");
    EXPECT_TRUE(fs::exists(expected));
    struct stat st {};
    ASSERT_EQ(::stat(expected.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(expected.c_str(), &st), 0);
    // The folder must be exactly 0700, but for the file only the group and other bits have to be
    // clear.
    EXPECT_EQ(st.st_mode & 0077, 0u);
  }
  TEnvVar no_xdg("XDG_CONFIG_HOME", std::nullopt);
  TEnvVar home("HOME", folder.Path().string());
  EXPECT_EQ(StorageFileName(), (folder.Path() / ".config" / "morvex" / "storage.xml").string());
}

}  // namespace
}  // namespace morvex
