// Texts the bridge sends to pages (custom-scheme transport errors, channel fetch errors) and the
// header names it speaks. Pages match on these exact strings, so each is written here only.
#pragma once

#include <cstddef>
#include <string_view>

namespace bridge::text {

// Headers of the custom-scheme transport.
inline constexpr std::string_view kCallbackHeader = "Shell-Callback";
inline constexpr std::string_view kErrorHeader = "Shell-Error";
inline constexpr std::string_view kInvokeKeyHeader = "Shell-Invoke-Key";
inline constexpr std::string_view kChannelIdHeader = "Shell-Channel-Id";
inline constexpr std::string_view kResponseHeader = "Shell-Response";
inline constexpr std::string_view kInvokeKeyField = "__SHELL_INVOKE_KEY__";

// Custom-scheme transport errors (plain-text bodies).
inline constexpr std::string_view kMethodNotAllowed = "only POST and OPTIONS are allowed";
inline constexpr std::string_view kWebviewGone = "failed to acquire webview reference";
inline constexpr std::string_view kUnknownContentType = "unknown content type";
inline constexpr std::string_view kMissingInvokeKey = "missing Shell-Invoke-Key header";
inline constexpr std::string_view kInvokeKeyNotString =
    "Shell invoke key header value must be a string";
inline constexpr std::string_view kMissingOrigin = "missing Origin header";
inline constexpr std::string_view kOriginNotString = "Origin header value must be a string";
inline constexpr std::string_view kOriginNotUrl = "Origin header is not a valid URL";
inline constexpr std::string_view kMissingCallback = "missing Shell-Callback header";
inline constexpr std::string_view kCallbackNotString =
    "Shell callback header value must be a string";
inline constexpr std::string_view kCallbackNotNumber =
    "Shell callback header value must be a numeric string";
inline constexpr std::string_view kMissingError = "missing Shell-Error header";
inline constexpr std::string_view kErrorNotString = "Shell error header value must be a string";
inline constexpr std::string_view kErrorNotNumber =
    "Shell error header value must be a numeric string";
// "content type {} is not implemented"
inline constexpr std::string_view kContentTypeNotImplementedBefore = "content type ";
inline constexpr std::string_view kContentTypeNotImplementedAfter = " is not implemented";

// Bodies and posted messages larger than this are refused before they are read or parsed: a caller
// must not be able to make the shell hold or build an arbitrary amount of data. It leaves room for
// any argument a command could reasonably take.
inline constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;
// The answer to a custom-scheme body over the limit (status 413), and the console error for a
// posted message over it.
inline constexpr std::string_view kBodyTooLarge = "request body is larger than 16777216 bytes";
inline constexpr std::string_view kMessageTooLarge = "message is larger than 16777216 bytes";
// A body the engine could not hand over (status 500).
inline constexpr std::string_view kBodyUnreadable = "request body could not be read";

// Channel-data fetch errors.
inline constexpr std::string_view kMissingChannelId = "missing channel id header";
inline constexpr std::string_view kDataNotFound = "data not found";

}  // namespace bridge::text
