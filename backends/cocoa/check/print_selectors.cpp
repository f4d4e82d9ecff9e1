// Prints the responder-chain selector of every predefined menu kind that sends one, one a line:
// the compile check checks each against AppKit's headers (selectors built from strings
// escape -Wundeclared-selector otherwise).
#include <cstdio>
#include <string>

#include "cocoa_tables.h"

int main() {
  for (native::PredefinedKind kind : native::kPredefinedKinds) {
    const std::string selector(native::cocoa::action_selector(kind));
    if (!selector.empty()) std::printf("%s\n", selector.c_str());
  }
  return 0;
}
