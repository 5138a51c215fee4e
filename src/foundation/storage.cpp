/*
 * Keeps single text values in one XML settings file, addressed by XPath. Both writing calls take a
 * lock on the file, load it afresh, change the document in memory and replace the file as a whole,
 * so a value set by another process meanwhile is kept. Only after the lock is released do they
 * copy the text into the document of the caller's own node. Reading takes no lock and relies on
 * the whole-file replacement.
 */
#include "morvex/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/file_replace.h"
#include "foundation/xml_node.h"
#include "morvex/errors.h"
#include "morvex/text.h"

MX_UNIT("UStorage");

namespace morvex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRootName = "storage";

std::string EnvText(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Worked out anew on each call, with an empty variable counting as unset. With only HOME=/home/u
// set, the result is /home/u/.config/morvex/storage.xml.
fs::path StoragePath() {
  if (std::string file = EnvText("MORVEX_STORAGE_FILE"); !file.empty()) return file;
  fs::path config;
  if (std::string xdg = EnvText("XDG_CONFIG_HOME"); !xdg.empty())
    config = xdg;
  else if (std::string home = EnvText("HOME"); !home.empty())
    config = fs::path(home) / ".config";
  else
    throw EMorvexError(
        std::string(u8"Не могу найти папку настроек: не заданы ни XDG_CONFIG_HOME, ни HOME"_w));
  return config / "morvex" / "storage.xml";
}

[[noreturn]] void FailWrite(const fs::path& file, int err) {
  throw EOSError(Format(u8"Не могу записать хранилище настроек \"%s\": %s"_w,
                        {Utf8ToWin1251(file.string()), SysErrorMessage(err)}));
}

// A reader sees the old file or the new one.
void WriteAtomically(const fs::path& file, std::string_view bytes) {
  if (int err = ReplaceFile(file, bytes, true)) FailWrite(file, err);
}

// The steps of a path made only of names ("//uid", "/storage/a/b", "a/@x"), the first one
// below the root element; false for any other path.
bool NameSteps(std::string_view xpath, std::vector<std::string>& steps) {
  // Must be read before the slashes are stripped: "/storage/a" names the root itself, while "//a"
  // and "a" start below it.
  bool absolute = xpath.starts_with("/") && !xpath.starts_with("//");
  while (xpath.starts_with("/")) xpath.remove_prefix(1);
  steps.clear();
  while (!xpath.empty()) {
    size_t slash = xpath.find('/');
    std::string_view step = xpath.substr(0, slash);
    xpath = slash == std::string_view::npos ? std::string_view() : xpath.substr(slash + 1);
    bool attribute = step.starts_with("@");
    // An attribute has no children, so it can only be the last step.
    if (attribute && !xpath.empty()) return false;
    std::string_view name = attribute ? step.substr(1) : step;
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("[]()*|=!<>\"' $,:@\t\r\n") != std::string_view::npos) return false;
    steps.emplace_back(step);
  }
  if (absolute) {
    if (steps.empty() || steps.front() != kRootName) return false;
    // The walk starts at the root element, so its own name is dropped; "/storage" alone leaves no
    // step and is refused.
    steps.erase(steps.begin());
  }
  return !steps.empty();
}

// Walks down from the root, adding each element that is not there yet. For a/b/@x with only a
// present, b is appended to a and x is set on b.
void SetByNameSteps(IXmlNode* root, const std::vector<std::string>& steps, std::string_view text) {
  TComPtr<IXmlNode> node(root);
  for (const std::string& step : steps) {
    if (step.starts_with("@")) {
      node->SetAttribute(std::string_view(step).substr(1), text);
      return;
    }
    TComPtr<IXmlNode> next = node->SelectSingleNode(step);
    if (!next) next = node->AppendChild(node->CreateElement(step).Get());
    node = next;
  }
  node->SetText(text);
}

// Without a document to load, `create` decides between an empty root element in memory, which
// reaches the disk only through StoreValue, and null.
TComPtr<IXmlNode> StorageRoot(const fs::path& file, bool create) {
  TComPtr<IXmlNode> doc = LoadXmlFile(file, true, kMaxDefinitionFileSize);
  if (!doc) {
    if (!create) return nullptr;
    doc = CreateDOMDocument(std::string("<") + std::string(kRootName) + "/>");
  }
  TComPtr<IXmlNode> root = doc->DocumentElement();
  MX_ASSERT(root);
  return root;
}

// Sets the text at `xpath` in the storage whose root element is `root` and writes the file.
void StoreValue(const fs::path& file, IXmlNode* root, std::string_view xpath,
                std::string_view text) {
  // A path that finds a node may be any XPath; only a missing node needs plain names, as it has to
  // be built from them. A refused path throws before the file is written.
  if (TComPtr<IXmlNode> found = root->SelectSingleNode(xpath)) {
    found->SetText(text);
  } else {
    std::vector<std::string> steps;
    if (!NameSteps(xpath, steps))
      throw EMorvexError(
          Format(u8"Путь \"%s\" не годится для записи в хранилище настроек"_w, {xpath}));
    SetByNameSteps(root, steps, text);
  }
  WriteAtomically(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
                            Win1251ToUtf8(root->OwnerDocument()->Xml()) + "\n");
}

void SetInNodeDocument(IXmlNode* node, std::string_view xpath, std::string_view text) {
  if (node)
    if (TComPtr<IXmlNode> found = node->SelectSingleNode(xpath)) found->SetText(text);
}

}  // namespace

std::string StorageFileName() { return Utf8ToWin1251(StoragePath().string()); }

void UpdateValueInStorage(IXmlNode* node, std::string_view xpath, std::string_view text) {
  const fs::path file = StoragePath();
  {
    // Read, changed and replaced by one process at a time, so that no update is lost.
    TReplaceLock lock(file, true);
    StoreValue(file, StorageRoot(file, true).Get(), xpath, text);
  }
  // Reached only once the file is written, so a failed write leaves the caller's document as it
  // was.
  SetInNodeDocument(node, xpath, text);
}

std::string GetOrAddValueInStorage(IXmlNode* node, std::string_view xpath,
                                   const std::function<std::string()>& make) {
  const fs::path file = StoragePath();
  std::string text;
  {
    // Held while `make` runs too, so of two processes asking at once the second finds the first
    // one's value.
    TReplaceLock lock(file, true);
    TComPtr<IXmlNode> root = StorageRoot(file, true);
    if (TComPtr<IXmlNode> found = root->SelectSingleNode(xpath)) text = found->Text();
    // An empty stored value counts as missing and is made anew.
    if (text.empty()) {
      text = make();
      StoreValue(file, root.Get(), xpath, text);
    }
  }
  SetInNodeDocument(node, xpath, text);
  return text;
}

// False leaves `text` untouched; a node that is present but empty gives true.
bool ReadValueFromStorage(std::string_view xpath, std::string& text) {
  TComPtr<IXmlNode> root = StorageRoot(StoragePath(), false);
  TComPtr<IXmlNode> found = root ? root->SelectSingleNode(xpath) : nullptr;
  if (!found) return false;
  text = found->Text();
  return true;
}

}  // namespace morvex
