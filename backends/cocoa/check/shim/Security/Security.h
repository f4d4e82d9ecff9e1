// The Security framework's certificate-trust functions that the backend uses, declared for the
// compile check on Linux with the macOS SDK's names and types.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

typedef struct __SecTrust* SecTrustRef;
typedef struct __SecCertificate* SecCertificateRef;

extern "C" {
// macOS 12: the certificate chain of an evaluated trust, leaf first (owned by the caller).
CFArrayRef SecTrustCopyCertificateChain(SecTrustRef trust);
// The DER encoding of a certificate (owned by the caller).
CFDataRef SecCertificateCopyData(SecCertificateRef certificate);
}
