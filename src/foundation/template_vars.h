// Variable substitution in text templates, as definitions write them.
//
// A variable reference is a name in braces: "{street}, {house}". The name is everything
// between the opening and the next closing brace; it must not be empty and holds no '{'.
// Names compare without regard to letter case (Windows-1251 case rules). Two opening braces
// "{{" stand for one literal '{'; a '{' that no valid reference follows (no closing brace, an
// empty name, another '{' before the closing brace) and every other '}' are literal text.
// Braces need no escaping in XML, so a person can type templates into an attribute as they
// are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvex {

// The names of the variables that `template_text` refers to, in the order of their first
// reference, each once (as first written).
std::vector<std::string> PrepareVarsList(std::string_view template_text);

// `template_text` with each reference replaced by the value that `values` gives for its name;
// `values` holds "name=value" pairs (split at the first '='; the first pair of a name counts).
// A reference whose name has no pair stays as written, braces included, so that a template
// can be filled in steps. "{{" becomes '{'.
std::string SubstVars(std::string_view template_text, const std::vector<std::string>& values);

}  // namespace morvex
