// The names and values the HTTP library writes and compares, spelled exactly as on the wire.
// Header names are Title-Case except "content-type" and "content-encoding".
#pragma once

#include <string_view>

namespace qx::http {

inline constexpr std::string_view kHeaderConnection = "Connection";
inline constexpr std::string_view kHeaderContentLength = "Content-Length";
inline constexpr std::string_view kHeaderContentType = "content-type";
inline constexpr std::string_view kHeaderContentEncoding = "content-encoding";
inline constexpr std::string_view kHeaderDate = "Date";
inline constexpr std::string_view kHeaderHost = "Host";
inline constexpr std::string_view kHeaderReferer = "Referer";
inline constexpr std::string_view kHeaderServer = "Server";
inline constexpr std::string_view kHeaderTransferEncoding = "Transfer-Encoding";
inline constexpr std::string_view kHeaderAcceptEncoding = "Accept-Encoding";
inline constexpr std::string_view kHeaderUserAgent = "User-Agent";
inline constexpr std::string_view kHeaderCookie = "Cookie";
inline constexpr std::string_view kHeaderSetCookie = "Set-Cookie";
inline constexpr std::string_view kHeaderLastModified = "Last-Modified";
inline constexpr std::string_view kHeaderRange = "Range";
inline constexpr std::string_view kHeaderContentRange = "Content-Range";
inline constexpr std::string_view kHeaderAuthorization = "Authorization";
inline constexpr std::string_view kHeaderTE = "TE";
inline constexpr std::string_view kHeaderTrailer = "Trailer";
inline constexpr std::string_view kHeaderMaxForwards = "Max-Forwards";
inline constexpr std::string_view kHeaderProxyConnection = "Proxy-Connection";
inline constexpr std::string_view kHeaderProxyAuthenticate = "Proxy-Authenticate";
inline constexpr std::string_view kHeaderProxyAuthorization = "Proxy-Authorization";
inline constexpr std::string_view kHeaderWWWAuthenticate = "WWW-Authenticate";
inline constexpr std::string_view kHeaderExpect = "Expect";

inline constexpr std::string_view kValueClose = "close";
inline constexpr std::string_view kValueKeepAlive = "keep-alive";
inline constexpr std::string_view kValueUpgrade = "Upgrade";
inline constexpr std::string_view kValueChunked = "chunked";
inline constexpr std::string_view kValueIdentity = "identity";
inline constexpr std::string_view kValueGzip = "gzip";
inline constexpr std::string_view kValueDeflate = "deflate";
inline constexpr std::string_view kValue100Continue = "100-continue";
inline constexpr std::string_view kValueBytes = "bytes";
inline constexpr std::string_view kValueBoundary = "boundary";
inline constexpr std::string_view kValueBasic = "Basic ";

inline constexpr std::string_view kDefaultResponseContentType = "text/plain; charset=utf-8";
inline constexpr std::string_view kDefaultRequestContentType = "application/json";
inline constexpr std::string_view kContentTypePostArgs = "application/x-www-form-urlencoded";
inline constexpr std::string_view kContentTypeMultipartFormData = "multipart/form-data";

inline constexpr std::string_view kCompressiblePrefixes[] = {
    "text/", "application/", "image/svg", "image/x-icon", "font/", "multipart/"};

inline constexpr std::string_view kHTTP11 = "HTTP/1.1";
inline constexpr std::string_view kHTTP10 = "HTTP/1.0";
inline constexpr std::string_view kCRLF = "\r\n";
inline constexpr std::string_view kColonSpace = ": ";
inline constexpr std::string_view kCommaSpace = ", ";

// The reason phrase of a status code, "Unknown Status Code" for codes without one.
std::string_view StatusMessage(int64_t code);

}  // namespace qx::http
