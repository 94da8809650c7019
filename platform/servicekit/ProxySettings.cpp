/*
 * Decides from environment variables whether a request goes through a proxy, and which one. ForUrl
 * splits the URL, picks the variable for its scheme, checks the no_proxy list and parses the
 * value; whatever fails on the way means a direct connection. The Qt factory passes its queries
 * through the same function, so Qt and cpp-httplib requests follow the same rules. Nothing is
 * cached, so a changed variable takes effect at the next call.
 */
#include "platform/servicekit/ProxySettings.h"

#include <QByteArray>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QStringList>
#include <QUrl>
#include <QtGlobal>

#include <algorithm>
#include <cctype>

namespace ornisdax
{
namespace
{
constexpr int kDefaultProxyPort = 1080;

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Environment(const char* name)
{
    return qEnvironmentVariable(name).toStdString();
}

// The scheme and host of a request URL, lower-case, the host without brackets; empty when it has none.
bool SchemeAndHost(const std::string& url, std::string& scheme, std::string& host)
{
    const QUrl parsed(QString::fromStdString(url));
    if (!parsed.isValid())
        return false;
    scheme = Lower(parsed.scheme().toStdString());
    host = Lower(parsed.host().toStdString());
    return !scheme.empty() && !host.empty();
}

// The variable that names the proxy for `scheme`, and its value; empty when none is set.
std::pair<const char*, std::string> ProxyVariable(const std::string& scheme,
                                                  const std::function<std::string(const char*)>& get)
{
    // Order is precedence: the first non-empty value wins, so a variable set to nothing counts as
    // unset. Schemes other than http and https go straight to the all_proxy pair.
    std::vector<const char*> names;
    if (scheme == "http")
        names = {"http_proxy"};
    else if (scheme == "https")
        names = {"https_proxy", "HTTPS_PROXY"};
    names.push_back("all_proxy");
    names.push_back("ALL_PROXY");
    for (const char* name : names)
    {
        const std::string value = get(name);
        if (!value.empty())
            return {name, value};
    }
    return {nullptr, std::string()};
}

// Reads "[http://][user[:password]@]host[:port]"; false with the reason for anything else.
bool ParseProxy(const std::string& text, ProxyChoice& choice, QString* reason)
{
    QString value = QString::fromStdString(text).trimmed();
    // Without a scheme, "example.com:3128" would be parsed as scheme "example.com" and path
    // "3128".
    if (!value.contains(QStringLiteral("://")))
        value.prepend(QStringLiteral("http://"));
    const QUrl url(value, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
    {
        *reason = QStringLiteral("is not a proxy URL");
        return false;
    }
    if (url.scheme().toLower() != QLatin1String("http"))
    {
        *reason = QStringLiteral("names a %1 proxy; only http:// proxies are supported").arg(url.scheme());
        return false;
    }
    // Filled in only after every check has passed, so a refused value leaves the choice direct.
    choice.viaProxy = true;
    choice.host = url.host().toStdString();
    choice.port = url.port(kDefaultProxyPort);
    choice.user = url.userName(QUrl::FullyDecoded).toStdString();
    choice.password = url.password(QUrl::FullyDecoded).toStdString();
    return true;
}

std::string NoProxyValue(const std::function<std::string(const char*)>& get)
{
    const std::string lower = get("no_proxy");
    return lower.empty() ? get("NO_PROXY") : lower;
}

class EnvironmentProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        const ProxyChoice choice = ProxySettings::ForUrl(query.url().toString().toStdString());
        // NoProxy is stated outright: a default-constructed QNetworkProxy means DefaultProxy,
        // which defers to the application-wide proxy.
        if (!choice.viaProxy)
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return {QNetworkProxy(QNetworkProxy::HttpProxy, QString::fromStdString(choice.host),
                              static_cast<quint16>(choice.port), QString::fromStdString(choice.user),
                              QString::fromStdString(choice.password))};
    }
};
} // namespace

std::string ProxyChoice::Url() const
{
    if (!viaProxy)
        return std::string();
    const bool ipv6 = host.find(':') != std::string::npos;
    return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Host and entries are brought to one form before comparing: lower case, no brackets, no trailing
// dots.
bool ProxySettings::Bypassed(const std::string& requestHost, const std::string& noProxy)
{
    std::string host = Lower(requestHost);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    std::string entry;
    // Exactly one colon marks "host:port"; a bare IPv6 address such as "::1" has more and is kept
    // whole.
    const auto matches = [&host](std::string name)
    {
        name = Lower(name);
        if (name == "*")
            return true;
        // A port is ignored: "[::1]:8080", "host:8080".
        if (!name.empty() && name.front() == '[')
        {
            const std::size_t close = name.find(']');
            name = close == std::string::npos ? name.substr(1) : name.substr(1, close - 1);
        }
        else if (std::count(name.begin(), name.end(), ':') == 1)
            name = name.substr(0, name.find(':'));
        while (!name.empty() && name.front() == '.')
            name.erase(name.begin());
        while (!name.empty() && name.back() == '.')
            name.pop_back();
        // An entry such as "." or ":8080" has no name left and matches nothing.
        if (name.empty())
            return false;
        if (host == name)
            return true;
        // The character before the suffix must be a dot: for "example.com", "a.example.com" has
        // one at index 1 and matches, while "badexample.com" has "d" at index 2 and does not.
        return host.size() > name.size() && host.compare(host.size() - name.size(), name.size(), name) == 0 &&
               host[host.size() - name.size() - 1] == '.';
    };
    // The added comma closes the last entry, which would otherwise never be compared.
    for (const char c : noProxy + ",")
    {
        if (c == ',' || std::isspace(static_cast<unsigned char>(c)))
        {
            if (!entry.empty() && matches(entry))
                return true;
            entry.clear();
        }
        else
            entry += c;
    }
    return false;
}

ProxyChoice ProxySettings::ForUrl(const std::string& url, const std::function<std::string(const char*)>& get)
{
    ProxyChoice choice;
    std::string scheme;
    std::string host;
    if (!SchemeAndHost(url, scheme, host))
        return choice;
    const auto variable = ProxyVariable(scheme, get);
    if (!variable.first || Bypassed(host, NoProxyValue(get)))
        return choice;
    QString reason;
    // The choice of variable is already final: an unusable https_proxy leads to a direct
    // connection, even when all_proxy holds a usable value.
    if (!ParseProxy(variable.second, choice, &reason))
        return ProxyChoice();
    return choice;
}

ProxyChoice ProxySettings::ForUrl(const std::string& url)
{
    return ForUrl(url, &Environment);
}

QNetworkProxyFactory* ProxySettings::NewQtFactory()
{
    // The caller owns the factory until QNetworkAccessManager::setProxyFactory takes it over.
    return new EnvironmentProxyFactory();
}

QString ProxySettings::ConfigurationWarnings()
{
    QStringList lines;
    // Each variable is checked on its own, so an unusable one is reported even when another takes
    // precedence. HTTP_PROXY is left out because ForUrl never reads it.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    {
        const std::string value = Environment(name);
        ProxyChoice choice;
        QString reason;
        // The value itself never appears: it may hold the proxy's password.
        if (!value.empty() && !ParseProxy(value, choice, &reason))
            lines << QStringLiteral("%1 %2: requests go without a proxy").arg(QLatin1String(name), reason);
    }
    return lines.join(QLatin1Char('\n'));
}
} // namespace ornisdax
