// <Block.h> as the macOS SDK names it, for the compile check: GNUstep includes it under a macOS
// target. The blocks runtime functions clang's blocks call (check/prepare.cmake writes them).
#pragma once
#include <objc/blocks_runtime.h>
