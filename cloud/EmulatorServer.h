#pragma once

// cpp-httplib's server with this emulator's own connection handling. Accepted and idle keep-alive
// connections wait in one poller thread, not in a worker, so many more clients may be connected than
// there are workers; a worker takes a connection only once a request's whole head has arrived, which
// must happen within the header deadline. Writes never raise SIGPIPE, Stop() wakes every wait at once,
// and a handler may drop its connection without any answer (fault injection). With a certificate it speaks
// TLS on the same connection handling: the poller runs each handshake without blocking and holds the
// decrypted bytes, so the header deadline and the faults behave as over plain HTTP.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ornisdax::cloudemu
{

class EmulatorServer : public httplib::Server
{
public:
    struct Limits
    {
        std::size_t workers = 24;                        // started as the load asks for them
        std::chrono::milliseconds headerDeadline{10000}; // from a request's first byte to its blank line
        std::size_t maxConnections = 4096;               // connected at once, idle ones included
    };

    explicit EmulatorServer(Limits limits);
    ~EmulatorServer() override;

    // Serves TLS with this certificate chain and private key (PEM files); call before listening.
    bool UseTls(const std::string& certFile, const std::string& keyFile, std::string* error);
    // Lets this many connections wait for their accept once bound: httplib's own queue of 5 overflows when
    // dozens of clients connect at once, and each refused handshake costs its client a retransmission second.
    bool WidenAcceptQueue(int backlog);

    // Closes the listening socket whether or not the accept loop has started yet, so that a listener thread
    // started a moment ago ends as well; then ends every connection and joins the worker threads.
    void Shutdown();
    // Runs one request given as raw bytes through the request parsing and the handlers, without a socket;
    // the raw answer lands in *pAnswer. For fuzzing.
    bool ProcessRequestBytes(const std::string& request, std::string* pAnswer);

    struct Connection;

private:
    bool process_and_close_socket(socket_t sock) override;
    void StartThreads();
    void PollLoop();
    void WorkLoop();
    void Serve(std::unique_ptr<Connection> connection);
    // Hands a connection that waits for its next request back to the poller, or straight to a worker
    // when a whole head is buffered already.
    void Park(std::unique_ptr<Connection> connection);
    void Close(std::unique_ptr<Connection> connection);
    void PushReady(std::unique_ptr<Connection> connection);

    Limits m_limits;
    SSL_CTX* m_pTls = nullptr; // null: plain HTTP
    int m_wakeFd = -1;         // poller wake-up
    int m_stopFd = -1;         // readable once stopping: ends every wait of the workers

    std::mutex m_mutex;
    std::condition_variable m_readyChanged;
    bool m_stopping = false;
    bool m_started = false;
    std::size_t m_connections = 0;
    std::size_t m_idleWorkers = 0;
    std::vector<std::unique_ptr<Connection>> m_incoming; // for the poller
    std::deque<std::unique_ptr<Connection>> m_ready;     // heads complete, for the workers
    std::thread m_poller;
    std::vector<std::thread> m_workers;
};

// Called from a request handler: closes the handler's connection at once; nothing more reaches the client.
void DropCurrentConnection();
// Called from a request handler: the connection closes once the answer is written (an unread body stays
// behind on it).
void CloseCurrentConnectionAfterAnswer();

} // namespace ornisdax::cloudemu
