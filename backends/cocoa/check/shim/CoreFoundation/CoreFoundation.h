// The CoreFoundation types and functions that the backend and the Security declarations use,
// declared for the compile check on Linux with the macOS SDK's names and types.
#pragma once

typedef long CFIndex;
typedef const void* CFTypeRef;
typedef const struct __CFArray* CFArrayRef;
typedef const struct __CFData* CFDataRef;

extern "C" {
void CFRelease(CFTypeRef cf);
CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);
CFIndex CFDataGetLength(CFDataRef data);
const unsigned char* CFDataGetBytePtr(CFDataRef data);
}
