#pragma once

#include <QString>

#include <functional>
#include <string>

class QNetworkProxyFactory;

namespace ornisdax
{
// The HTTP proxy a request goes through, decided in one place for every HTTP client of the product (Qt's
// requests and uploads, cpp-httplib's blocking exchanges and pull), from the environment as curl reads it:
//  - http:// URLs use http_proxy (the upper-case HTTP_PROXY is ignored, as curl ignores it: a CGI
//    program receives a request's "Proxy:" header under that name), https:// URLs https_proxy or
//    HTTPS_PROXY; either falls back to all_proxy or ALL_PROXY.
//  - no_proxy (or NO_PROXY): host names separated by commas or blanks; an entry matches the host and every
//    host below it ("example.com" and ".example.com" both match "a.example.com"), "*" matches all, a port in
//    an entry is ignored, and loopback is proxied like any other host unless listed.
//  - A proxy is "[http://][user[:password]@]host[:port]" (port 1080 when none, as curl). Other schemes
//    (socks, https to the proxy) are not supported: such a value is warned about and not used.
// The proxy sees the requests it forwards; an https:// request goes through a CONNECT tunnel, so the proxy
// sees neither its headers nor the token. Proxy credentials are sent to the proxy alone (Basic) and never
// logged.
struct ProxyChoice
{
    bool viaProxy = false;
    std::string host;
    int port = 0;
    std::string user;     // percent-decoded
    std::string password; // percent-decoded

    // "http://host:port" without the credentials; empty when direct.
    std::string Url() const;
};

class ProxySettings
{
public:
    // The proxy for `url` from the process environment, read at each call.
    static ProxyChoice ForUrl(const std::string& url);
    // The same from the values `get` gives for the variable names (empty for unset).
    static ProxyChoice ForUrl(const std::string& url, const std::function<std::string(const char*)>& get);
    // Whether `host` is listed in a no_proxy value.
    static bool Bypassed(const std::string& host, const std::string& noProxy);

    // A factory for QNetworkAccessManager::setProxyFactory that asks ForUrl for each request.
    static QNetworkProxyFactory* NewQtFactory();

    // The warnings for proxy variables that cannot be used, one line each; empty when all are fine.
    static QString ConfigurationWarnings();
};
} // namespace ornisdax
