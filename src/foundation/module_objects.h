// The module's count of live objects (ModuleObjectCount, morvex/com.h), for the objects that
// belong to the module itself rather than to a client.
#pragma once

namespace morvex {

// Takes one object out of the count for good: one that lives as long as the module (the
// process's registry of named views) and so must not keep the module from being unloaded.
void UncountModuleObject();

}  // namespace morvex
