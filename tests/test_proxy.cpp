// The HTTP clients of the product (Qt's catalogue requests and uploads, cpprestsdk's blocking exchanges,
// cpp-httplib's pull) go through the proxy that http_proxy names, and straight to the cloud for a host that
// no_proxy lists. The proxy is a small forwarding proxy of this file on loopback in front of the emulator:
// it counts and keeps the requests it forwards.
#include "support/CliTestSupport.h"
#include "support/CloudTestSupport.h"
#include "support/TestSupport.h"

#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/datamgmt/PullTransport.h"
#include "platform/servicekit/ProxySettings.h"
#include "platform/servicekit/UploadTask.h"

#include <QByteArray>
#include <QFile>

#include <cpprest/http_client.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

ORNIS_USE_EMULATOR();

namespace
{
using namespace ornisdax;
using ornistest::Await;
using ornistest::Cloud;
using ornistest::Emu;
using ornistest::EmulatorEnvironment;
using ornistest::kProject;
using ornistest::kPump;

constexpr int kIoBoundMs = 10000;

// Reads from `fd` into `buffer` until it holds `until` (or, with an empty `until`, until `size` bytes or the
// peer's end); bounded by kIoBoundMs of silence.
bool ReadUntil(int fd, std::string& buffer, const std::string& until, std::size_t size = 0)
{
    for (;;)
    {
        if (!until.empty() && buffer.find(until) != std::string::npos)
            return true;
        if (until.empty() && size > 0 && buffer.size() >= size)
            return true;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kIoBoundMs) != 1)
            return false;
        char chunk[65536];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            return until.empty() && size == 0;
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

bool SendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size())
    {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The value of header `name` (case-insensitive) in an HTTP head; empty when absent.
std::string Header(const std::string& head, const std::string& name)
{
    std::string lower = head;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string key = "\r\n" + name + ":";
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find(key);
    if (at == std::string::npos)
        return std::string();
    const std::size_t start = head.find_first_not_of(' ', at + key.size());
    return head.substr(start, head.find("\r\n", start) - start);
}

// A plain-HTTP forward proxy: takes "METHOD http://host:port/path HTTP/1.1", sends it on as
// "METHOD /path" to host:port on a connection of its own, and relays the answer with "Connection: close".
// One request per connection; CONNECT is refused.
class ForwardProxy
{
public:
    struct Seen
    {
        std::string requestLine;
        std::string head;
    };

    bool Start()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 64) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { Accept(); });
        return true;
    }

    ~ForwardProxy()
    {
        m_stop = true;
        if (m_acceptor.joinable())
            m_acceptor.join();
        for (auto& worker : m_workers)
            worker.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::vector<Seen> Requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.clear();
    }

private:
    void Accept()
    {
        while (!m_stop)
        {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1)
                continue;
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
                continue;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_workers.emplace_back([this, client] { Serve(client); });
        }
    }

    void Serve(int client)
    {
        Forward(client);
        ::close(client);
    }

    void Forward(int client)
    {
        std::string request;
        if (!ReadUntil(client, request, "\r\n\r\n"))
            return;
        const std::size_t headEnd = request.find("\r\n\r\n") + 4;
        const std::string head = request.substr(0, headEnd);
        const std::string requestLine = head.substr(0, head.find("\r\n"));
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen.push_back({requestLine, head});
        }
        // "GET http://127.0.0.1:1234/path HTTP/1.1"
        const std::size_t space = requestLine.find(' ');
        const std::string method = requestLine.substr(0, space);
        const std::string target = requestLine.substr(space + 1, requestLine.rfind(' ') - space - 1);
        if (method == "CONNECT" || target.rfind("http://", 0) != 0)
        {
            SendAll(client,
                    "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        const std::size_t pathStart = target.find('/', 7);
        const std::string authority = target.substr(7, pathStart - 7);
        const std::string path = pathStart == std::string::npos ? "/" : target.substr(pathStart);
        const int port = std::stoi(authority.substr(authority.rfind(':') + 1));
        const std::string length = Header(head, "Content-Length");
        std::string body = request.substr(headEnd);
        if (!length.empty() && !ReadUntil(client, body, std::string(), std::stoul(length)))
            return;

        std::string forwarded = method + " " + path + " HTTP/1.1\r\n";
        std::size_t line = head.find("\r\n") + 2;
        while (line < headEnd - 2)
        {
            const std::size_t next = head.find("\r\n", line);
            const std::string header = head.substr(line, next - line);
            const std::string lower = [&]
            {
                std::string l = header.substr(0, header.find(':'));
                for (char& c : l)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                return l;
            }();
            if (lower != "connection" && lower != "proxy-connection" && lower != "proxy-authorization" &&
                lower != "keep-alive")
                forwarded += header + "\r\n";
            line = next + 2;
        }
        forwarded += "Connection: close\r\n\r\n" + body;

        const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string answer;
        if (upstream >= 0 &&
            ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            SendAll(upstream, forwarded) && ReadUntil(upstream, answer, "\r\n\r\n"))
        {
            const std::size_t answerHeadEnd = answer.find("\r\n\r\n") + 4;
            const std::string answerLength = Header(answer.substr(0, answerHeadEnd), "Content-Length");
            if (answerLength.empty())
                ReadUntil(upstream, answer, std::string());
            else
                ReadUntil(upstream, answer, std::string(), answerHeadEnd + std::stoul(answerLength));
            SendAll(client, answer);
        }
        if (upstream >= 0)
            ::close(upstream);
    }

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::vector<Seen> m_seen;
};

std::wstring Wide(const std::string& text)
{
    return QString::fromStdString(text).toStdWString();
}

const char* const kProxyVariables[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",   "no_proxy",   "NO_PROXY"};

class Proxy : public ornistest::CloudTest
{
protected:
    static void SetUpTestSuite()
    {
        s_proxy = std::make_unique<ForwardProxy>();
        if (!s_proxy->Start())
            s_proxy.reset();
    }
    static void TearDownTestSuite() { s_proxy.reset(); }

    void SetUp() override
    {
        CloudTest::SetUp();
        ASSERT_TRUE(s_proxy) << "the forwarding proxy did not start";
        s_proxy->Clear();
        qputenv("http_proxy", QByteArray::fromStdString(s_proxy->Url()));
        m_base = Emu().BaseUrl();
    }

    void TearDown() override
    {
        for (const char* name : kProxyVariables)
            qunsetenv(name);
        CloudTest::TearDown();
    }

    // The request lines the proxy forwarded.
    static std::vector<std::string> Forwarded()
    {
        std::vector<std::string> lines;
        for (const auto& seen : s_proxy->Requests())
            lines.push_back(seen.requestLine);
        return lines;
    }

    static inline std::unique_ptr<ForwardProxy> s_proxy;
    std::string m_base;
};

const std::string kSpecsPath = "/structural/project/demo-project/suite/1001/family_types?version=2";

TEST_F(Proxy, QtRequestsAndUploadsGoThroughTheProxy)
{
    auto specs = Await(Cloud()->GetSpecifications(kProject, kPump, 2));
    ASSERT_EQ(specs->GetErrorMessage(), L"");
    EXPECT_EQ(specs->GetData().size(), 2u);
    auto lines = Forwarded();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("GET " + m_base + "/structural/project/demo-project/", 0), 0u) << lines[0];
    // The forwarded request carries the token; that is the request the proxy forwards, and nothing else.
    EXPECT_EQ(Header(s_proxy->Requests()[0].head, "Authorization"), EmulatorEnvironment::kToken);

    const QString package = ornistest::MakeTempFolder(QStringLiteral("proxy-upload")) + "/p.kub";
    ASSERT_TRUE(ornistest::WriteFile(package, QByteArray(4096, 'k')));
    auto upload = std::make_shared<UploadTask>(kProject, L"p.kub", package.toStdWString());
    UploadTaskManager::Get()->AddTasks({upload});
    ASSERT_EQ(upload->GetErrorMessage(), L"");
    lines = Forwarded();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "POST " + m_base +
                            "/structural/project/demo-project/suite/file/upload?fileName=p.kub HTTP/1.1");
    const auto journal = Emu().Journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1].bodySize, 4096u);
}

TEST_F(Proxy, BlockingExchangesGoThroughTheProxy)
{
    web::http::client::http_client client(utility::conversions::to_string_t(m_base));
    std::string response;
    ASSERT_TRUE(ComponentCommonUtils::GetComponentDetailFromHttp(
        client, Wide(kSpecsPath), L"", Wide(EmulatorEnvironment::kUserId), Wide(EmulatorEnvironment::kToken),
        response, L"GET", ""));
    EXPECT_NE(response.find("DN150"), std::string::npos) << response;
    EXPECT_EQ(Forwarded(), std::vector<std::string>{"GET " + m_base + kSpecsPath + " HTTP/1.1"});
}

TEST_F(Proxy, ThePullGoesThroughTheProxyWithItsCredentials)
{
    // Credentials in the proxy URL reach the proxy, decoded, as Basic authorisation, and only the proxy.
    qputenv("http_proxy", QByteArray::fromStdString("http://proxy-user:pa%40ss@" + s_proxy->Url().substr(7)));
    ornis::pull::CloudAccess access;
    access.structureBase = Wide(m_base);
    access.staticBase = Wide(m_base + "/static");
    access.token = Wide(EmulatorEnvironment::kToken);
    access.userId = Wide(EmulatorEnvironment::kUserId);
    access.timeoutMs = kIoBoundMs;
    ornis::pull::CloudTransport transport(access);
    Json::Value data;
    std::wstring error;
    ASSERT_TRUE(transport.GetData(Wide(kSpecsPath), data, error))
        << QString::fromStdWString(error).toStdString();
    EXPECT_TRUE(data.isArray());
    const auto seen = s_proxy->Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].requestLine, "GET " + m_base + kSpecsPath + " HTTP/1.1");
    EXPECT_EQ(Header(seen[0].head, "Proxy-Authorization"), "Basic cHJveHktdXNlcjpwYUBzcw==");
    EXPECT_EQ(Emu().Journal().size(), 1u);
    EXPECT_EQ(Emu().Journal()[0].Header("Proxy-Authorization"), "");
}

TEST_F(Proxy, NoProxyListingTheHostSendsEveryClientStraightToTheCloud)
{
    for (const char* noProxy : {"127.0.0.1", "localhost, 127.0.0.1:9", "*"})
    {
        SCOPED_TRACE(noProxy);
        qputenv("no_proxy", noProxy);
        Emu().ClearJournal();
        auto specs = Await(Cloud()->GetSpecifications(kProject, kPump, 2));
        EXPECT_EQ(specs->GetErrorMessage(), L"");
        web::http::client::http_client client(utility::conversions::to_string_t(m_base));
        std::string response;
        EXPECT_TRUE(ComponentCommonUtils::GetComponentDetailFromHttp(
            client, Wide(kSpecsPath), L"", Wide(EmulatorEnvironment::kUserId),
            Wide(EmulatorEnvironment::kToken), response, L"GET", ""));
        ornis::pull::CloudAccess access;
        access.structureBase = Wide(m_base);
        access.token = Wide(EmulatorEnvironment::kToken);
        access.timeoutMs = kIoBoundMs;
        ornis::pull::CloudTransport transport(access);
        Json::Value data;
        std::wstring error;
        EXPECT_TRUE(transport.GetData(Wide(kSpecsPath), data, error));
        EXPECT_EQ(Emu().Journal().size(), 3u);
        EXPECT_TRUE(Forwarded().empty());
    }
}

TEST_F(Proxy, TheCliHonoursTheProxyVariablesButNotForItsEmbeddedCloud)
{
    const QString home = ornistest::MakeTempFolder(QStringLiteral("proxy-cli"));
    QProcessEnvironment env = ornistest::EmulatorCliEnvironment(home);
    env.insert(QStringLiteral("http_proxy"), QString::fromStdString(s_proxy->Url()));
    const ornistest::CliRun specs =
        ornistest::RunCli(env, {"specifications", "1001", "--version", "2", "--project", "demo-project"});
    EXPECT_EQ(specs.exitCode, 0) << specs;
    const ornistest::CliRun pull = ornistest::RunCli(env, {"pull", "--project", "demo-project"});
    EXPECT_EQ(pull.exitCode, 0) << pull;
    const auto lines = Forwarded();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "GET " + m_base + kSpecsPath + " HTTP/1.1");
    for (const auto& line : lines)
        EXPECT_NE(line.find(" " + m_base + "/"), std::string::npos) << line;

    // The embedded default is the CLI's own cloud: a proxy that does not even listen is not asked.
    QProcessEnvironment embedded =
        ornistest::CliEnvironment(ornistest::MakeTempFolder(QStringLiteral("proxy-cli")));
    embedded.insert(QStringLiteral("http_proxy"), QStringLiteral("http://127.0.0.1:1"));
    const ornistest::CliRun own = ornistest::RunCli(embedded, {"specifications", "1001", "--version", "2"});
    EXPECT_EQ(own.exitCode, 0) << own;
    // A proxy the clients cannot use is said, without its value (it may hold a password).
    embedded.insert(QStringLiteral("https_proxy"), QStringLiteral("socks5://user:secret@p:1080"));
    const ornistest::CliRun warned =
        ornistest::RunCli(embedded, {"specifications", "1001", "--version", "2"});
    EXPECT_EQ(warned.exitCode, 0) << warned;
    EXPECT_TRUE(warned.err.contains(
        "ornis-components: warning: https_proxy names a socks5 proxy; only http:// proxies are supported: "
        "requests go without a proxy"))
        << warned;
    EXPECT_FALSE(warned.err.contains("secret")) << warned;
}

TEST(ProxySettings, TheProxyOfAUrlIsDecidedAsCurlDecidesIt)
{
    using Env = std::map<std::string, std::string>;
    const struct
    {
        const char* url;
        Env env;
        const char* proxy; // "" for none
    } cases[] = {
        {"http://cloud.example.com/x", {{"http_proxy", "http://p:3128"}}, "http://p:3128"},
        {"http://cloud.example.com/x", {{"http_proxy", "p:3128"}}, "http://p:3128"},
        {"http://cloud.example.com/x", {{"http_proxy", "p"}}, "http://p:1080"},
        {"http://cloud.example.com/x", {{"HTTP_PROXY", "http://p:3128"}}, ""},
        {"http://cloud.example.com/x", {{"https_proxy", "http://p:3128"}}, ""},
        {"https://cloud.example.com/x",
         {{"https_proxy", "http://s:3128"}, {"http_proxy", "http://p:1"}},
         "http://s:3128"},
        {"https://cloud.example.com/x", {{"HTTPS_PROXY", "http://s:3128"}}, "http://s:3128"},
        {"https://cloud.example.com/x", {{"ALL_PROXY", "http://a:8080"}}, "http://a:8080"},
        {"http://cloud.example.com/x", {{"all_proxy", "http://a:8080"}}, "http://a:8080"},
        {"http://cloud.example.com/x", {{"http_proxy", "http://p:3128"}, {"no_proxy", "example.com"}}, ""},
        {"http://cloud.example.com/x", {{"http_proxy", "http://p:3128"}, {"no_proxy", ".example.com"}}, ""},
        {"http://CLOUD.Example.com/x",
         {{"http_proxy", "http://p:3128"}, {"no_proxy", "cloud.EXAMPLE.com"}},
         ""},
        {"http://badexample.com/x",
         {{"http_proxy", "http://p:3128"}, {"no_proxy", "example.com"}},
         "http://p:3128"},
        {"http://example.com.evil/x",
         {{"http_proxy", "http://p:3128"}, {"no_proxy", "example.com"}},
         "http://p:3128"},
        {"http://cloud.example.com:8080/x",
         {{"http_proxy", "http://p:3128"}, {"no_proxy", "example.com:9"}},
         ""},
        {"http://a.b/x", {{"http_proxy", "http://p:3128"}, {"no_proxy", "x.y a.b"}}, ""},
        {"http://a.b/x", {{"http_proxy", "http://p:3128"}, {"no_proxy", "*"}}, ""},
        {"http://a.b/x", {{"http_proxy", "http://p:3128"}, {"NO_PROXY", "a.b"}}, ""},
        {"http://a.b/x",
         {{"http_proxy", "http://p:3128"}, {"no_proxy", "x.y"}, {"NO_PROXY", "a.b"}},
         "http://p:3128"},
        {"http://127.0.0.1:5000/x", {{"http_proxy", "http://p:3128"}}, "http://p:3128"},
        {"http://localhost:5000/x", {{"http_proxy", "http://p:3128"}}, "http://p:3128"},
        {"http://[::1]:5000/x", {{"http_proxy", "http://p:3128"}, {"no_proxy", "[::1]:5000"}}, ""},
        {"http://[::1]:5000/x", {{"http_proxy", "http://p:3128"}, {"no_proxy", "::1"}}, ""},
        {"http://cloud.example.com/x", {{"http_proxy", "socks5://p:1080"}}, ""},
        {"http://cloud.example.com/x", {{"http_proxy", "http://"}}, ""},
    };
    for (const auto& c : cases)
    {
        const ProxyChoice choice =
            ProxySettings::ForUrl(c.url,
                                  [&](const char* name)
                                  {
                                      const auto found = c.env.find(name);
                                      return found == c.env.end() ? std::string() : found->second;
                                  });
        std::string env;
        for (const auto& [name, value] : c.env)
            env += name + "=" + value + " ";
        EXPECT_EQ(choice.Url(), c.proxy) << c.url << " with " << env;
    }
    // Credentials, percent-decoded, are kept apart from the URL that is logged.
    const ProxyChoice withUser = ProxySettings::ForUrl(
        "http://a.b/", [](const char* name)
        { return std::string(name) == "http_proxy" ? "http://u%3Ax:p%40ss@p:3128" : ""; });
    EXPECT_EQ(withUser.Url(), "http://p:3128");
    EXPECT_EQ(withUser.user, "u:x");
    EXPECT_EQ(withUser.password, "p@ss");
}
} // namespace
