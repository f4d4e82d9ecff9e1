// Webview policy decisions.
#include "native/webview_policy.h"
