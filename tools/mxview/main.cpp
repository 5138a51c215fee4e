// mxview: the command-line front end of the library.
#include <cstdio>

#include "morvex/classes.h"
#include "morvex/version.h"

int main() {
  std::printf("morvex %s\n", morvex::MorvexVersion());
  for (const morvex::TCoclassInfo& c : morvex::kCoclasses)
    std::printf("%s\n", morvex::ProgIdOf(c.Name).c_str());
  return 0;
}
