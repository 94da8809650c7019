// The emulator against hostile or unlucky clients, on raw loopback sockets: slow request heads, many
// idle connections, unauthorised bodies, large bodies in the journal.
#include "cloud/CloudEmulator.h"
#include "support/TestSupport.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using ornisdax::cloudemu::CloudEmulator;

namespace
{
const char* const kToken = "conn-token-1f0e";

class RawSocket
{
public:
    explicit RawSocket(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawSocket() { ::close(m_fd); }
    bool Connected() const { return m_connected; }
    bool Send(const std::string& bytes) const
    {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Everything the server sends until it closes the connection; false when it is still open after
    // `timeoutMs`.
    bool ReadUntilClosed(int timeoutMs, std::string* pReceived = nullptr) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return false;
            pollfd fd{m_fd, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left)) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return true;
            if (pReceived)
                pReceived->append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// The accept queue's length of the TCP socket listening on 127.0.0.1:`port`, as the kernel reports it for a
// listener (sock_diag); -1 when there is none.
int ListenQueueLength(int port)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return -1;
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << 10; // TCP_LISTEN
    int length = -1;
    if (::send(fd, &message, sizeof message, 0) == static_cast<ssize_t>(sizeof message))
    {
        alignas(nlmsghdr) char answer[64 * 1024];
        for (bool done = false; !done;)
        {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 3000) <= 0)
                break;
            ssize_t n = ::recv(fd, answer, sizeof answer, 0);
            if (n <= 0)
                break;
            for (auto* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, n); h = NLMSG_NEXT(h, n))
            {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR)
                {
                    done = true;
                    break;
                }
                const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                if (ntohs(diag->id.idiag_sport) == port && diag->id.idiag_src[0] == htonl(INADDR_LOOPBACK))
                    length = static_cast<int>(diag->idiag_wqueue); // a listener's queue bound
            }
        }
    }
    ::close(fd);
    return length;
}

class EmulatorConnections : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ornisdax::cloudemu::Options options;
        options.stateDir = ornistest::MakeTempFolder(QStringLiteral("conn-state")).toStdString();
        options.tokens = {kToken};
        options.headerDeadlineMs = 400;
        ornistest::AddSecretToCheck(kToken);
        m_emulator = std::make_unique<CloudEmulator>(options);
        std::string error;
        ASSERT_TRUE(m_emulator->Start(&error)) << error;
    }

    // One authorised request on a fresh connection, with a bound on every wait.
    int Status(const std::string& path)
    {
        httplib::Client client("127.0.0.1", m_emulator->Port());
        client.set_connection_timeout(3);
        client.set_read_timeout(3);
        auto result = client.Get(path.c_str(), {{"Authorization", kToken}});
        return result ? result->status : 0;
    }

    std::unique_ptr<CloudEmulator> m_emulator;
};
} // namespace

TEST_F(EmulatorConnections, SlowRequestHeadsTakeNoWorkerAndAreCutOffAtTheDeadline)
{
    // More than the emulator has workers: each sends a request line and one header, then nothing.
    std::vector<std::unique_ptr<RawSocket>> slow;
    for (int i = 0; i < 40; ++i)
    {
        slow.push_back(std::make_unique<RawSocket>(m_emulator->Port()));
        ASSERT_TRUE(slow.back()->Connected());
        ASSERT_TRUE(slow.back()->Send("GET /structural/project/p/suite/1/1/info HTTP/1.1\r\nHost: x\r\n"));
    }
    EXPECT_EQ(Status("/structural/no/such/route"), 404);
    for (const auto& socket : slow)
        EXPECT_TRUE(socket->ReadUntilClosed(5000));
}

// Authorised requests whose bodies come a byte at a time, more than the emulator has workers: each is cut off
// once a stretch of the head deadline's length brings too little of it, and other clients are answered.
TEST_F(EmulatorConnections, BodiesSentAByteAtATimeAreCutOffAndOthersAreServed)
{
    std::vector<std::unique_ptr<RawSocket>> slow;
    for (int i = 0; i < 30; ++i)
    {
        slow.push_back(std::make_unique<RawSocket>(m_emulator->Port()));
        ASSERT_TRUE(slow.back()->Connected());
        ASSERT_TRUE(slow.back()->Send(
            std::string("POST /structural/project/suites/search HTTP/1.1\r\nHost: x\r\n"
                        "Authorization: ") +
            kToken + "\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{"));
    }
    // The trickle goes on while the probe waits: one byte on every connection each 50 ms, until each is cut.
    std::atomic<bool> done{false};
    std::thread trickle(
        [&]()
        {
            while (!done)
            {
                for (const auto& socket : slow)
                    socket->Send(" ");
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    const int status = Status("/structural/no/such/route");
    bool allCut = true;
    for (const auto& socket : slow)
        allCut = socket->ReadUntilClosed(5000) && allCut;
    done = true;
    trickle.join();
    EXPECT_EQ(status, 404);
    EXPECT_TRUE(allCut);
}

TEST_F(EmulatorConnections, ManyIdleKeepAliveConnectionsLeaveWorkersFree)
{
    std::vector<std::unique_ptr<httplib::Client>> idle;
    for (int i = 0; i < 100; ++i)
    {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", m_emulator->Port());
        client->set_keep_alive(true);
        client->set_read_timeout(3);
        auto result = client->Get("/structural/no/such/route", {{"Authorization", kToken}});
        ASSERT_TRUE(result);
        idle.push_back(std::move(client));
    }
    // Each idle connection would hold a worker for its whole keep-alive time (5 s) if it had one.
    EXPECT_EQ(Status("/structural/no/such/route"), 404);
}

// Dozens of clients connecting at once wait in the accept queue: one of httplib's five would refuse their
// handshakes, and each refused client waits a second for its retransmission.
TEST_F(EmulatorConnections, TheAcceptQueueHoldsAThousandConnections)
{
    int allowed = 0;
    std::ifstream("/proc/sys/net/core/somaxconn") >> allowed;
    ASSERT_GT(allowed, 0);
    EXPECT_EQ(ListenQueueLength(m_emulator->Port()), std::min(1024, allowed));
}

TEST_F(EmulatorConnections, AnUnauthorisedBodyIsNeitherReadNorJournalled)
{
    RawSocket socket(m_emulator->Port());
    ASSERT_TRUE(socket.Connected());
    ASSERT_TRUE(socket.Send("POST /structural/project/suites/search HTTP/1.1\r\nHost: x\r\n"
                            "Authorization: wrong\r\nContent-Type: application/json\r\n"
                            "Content-Length: 200000000\r\n\r\n{\"page\":"));
    std::string answer;
    // The 200 MB are never sent: only a server that does not wait for them answers.
    ASSERT_TRUE(socket.ReadUntilClosed(5000, &answer));
    EXPECT_EQ(answer.rfind("HTTP/1.1 401", 0), 0u) << answer;
    EXPECT_NE(answer.find("unauthorized"), std::string::npos);
    const auto journal = m_emulator->Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].status, 401);
    EXPECT_TRUE(journal[0].body.empty());
    EXPECT_EQ(journal[0].bodySize, 0u);
}

TEST_F(EmulatorConnections, TheJournalKeepsABoundedShareOfALargeBody)
{
    httplib::Client client("127.0.0.1", m_emulator->Port());
    client.set_read_timeout(10);
    client.set_write_timeout(10);
    const std::string body(10u * 1024u * 1024u, 'b');
    auto result = client.Post("/structural/project/suites/search", {{"Authorization", kToken}}, body,
                              "application/json");
    ASSERT_TRUE(result);
    const auto journal = m_emulator->Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].bodySize, body.size());
    EXPECT_EQ(journal[0].body.size(), 8u * 1024u * 1024u);
    EXPECT_EQ(journal[0].body, body.substr(0, 8u * 1024u * 1024u));
}

TEST_F(EmulatorConnections, StopEndsIdleAndSlowConnectionsAtOnce)
{
    RawSocket idle(m_emulator->Port());
    RawSocket slow(m_emulator->Port());
    ASSERT_TRUE(slow.Send("GET / HTTP/1.1\r\n"));
    m_emulator->Stop();
    EXPECT_FALSE(m_emulator->IsRunning());
    EXPECT_TRUE(idle.ReadUntilClosed(2000));
    EXPECT_TRUE(slow.ReadUntilClosed(2000));
}
