// The settings storage: values that outlive the process, such as the user identifier at
// "//uid".
//
// The storage is one small XML file, $MORVEX_STORAGE_FILE when that is set, otherwise
// $XDG_CONFIG_HOME/morvex/storage.xml, or ~/.config/morvex/storage.xml without
// XDG_CONFIG_HOME. Its root element is "storage"; values are elements (or attributes) below.
// The file is replaced whole on every update, so a reader sees the old or the new file,
// never a half-written one; its folder is created private to the user.
#pragma once

#include <string>
#include <string_view>

#include "morvex/export.h"
#include "morvex/xml.h"

namespace morvex {

// Stores `text` at `xpath`, in two places:
// - in the document of `node` (which may be null), when `xpath` selects a node there with
//   `node` as the context: its text becomes `text` (nothing is created in that document);
// - in the storage file: the first node that `xpath` selects there (from the root element)
//   gets the text; when there is none, the path is created below the root element, which
//   works for paths made only of names, such as "//uid", "a/b" or "a/@x".
// A path that selects nothing and cannot be created, and a storage file that cannot be read
// or written, fail with a message that names them.
MORVEX_API void UpdateValueInStorage(IXmlNode* node, std::string_view xpath, std::string_view text);

// True and the text of the first node at `xpath` in the storage file; false when the file or
// the node does not exist. An unreadable or broken file fails.
MORVEX_API bool ReadValueFromStorage(std::string_view xpath, std::string& text);

// The storage file's name as the rules above give it (Windows-1251), whether it exists or not.
MORVEX_API std::string StorageFileName();

}  // namespace morvex
