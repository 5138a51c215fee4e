// The settings storage: values that outlive the process, such as the user identifier at
// "//uid".
//
// The storage is one small XML file, $MORVEX_STORAGE_FILE when that is set, otherwise
// $XDG_CONFIG_HOME/morvex/storage.xml, or ~/.config/morvex/storage.xml without
// XDG_CONFIG_HOME. Its root element is "storage"; values are elements (or attributes) below.
// The file is replaced whole on every update, so a reader sees the old or the new file,
// never a half-written one; its folder is created private to the user. Updates take an
// exclusive lock on the file "<storage file>.lock" beside it (waiting for another process's
// update at most 10 seconds, then failing with "Не могу заблокировать файл ..."), so that of
// processes updating at once, none loses another's value.
#pragma once

#include <functional>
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

// The text of the first node at `xpath` in the storage file when it has one that is not
// empty; otherwise the text that `make` gives, stored there first. Either way the text is also
// set in the document of `node` as UpdateValueInStorage sets it. Reading and storing are one
// step under the storage's lock: of processes that ask at once, the first makes the value and
// every other gets it, as the user identifier at "//uid" must be made once. Fails as
// UpdateValueInStorage, and with what `make` raises.
MORVEX_API std::string GetOrAddValueInStorage(IXmlNode* node, std::string_view xpath,
                                              const std::function<std::string()>& make);

// True and the text of the first node at `xpath` in the storage file; false when the file or
// the node does not exist. An unreadable or broken file fails.
MORVEX_API bool ReadValueFromStorage(std::string_view xpath, std::string& text);

// The storage file's name as the rules above give it (Windows-1251), whether it exists or not.
MORVEX_API std::string StorageFileName();

}  // namespace morvex
