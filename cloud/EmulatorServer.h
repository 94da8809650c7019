#pragma once

// cpp-httplib's server with this emulator's own connection loop: it writes without raising SIGPIPE when a
// client has gone, notices Stop() while a connection idles, and lets a handler drop its connection
// without any answer (fault injection).

#include <httplib.h>

#include <string>

namespace ornisdax::cloudemu
{

class EmulatorServer : public httplib::Server
{
public:
    EmulatorServer() = default;
    // Closes the listening socket whether or not the accept loop has started yet, so that a listener thread
    // started a moment ago ends as well.
    void Shutdown();
    // Runs one request given as raw bytes through the request parsing and the handlers, without a socket;
    // the raw answer lands in *pAnswer. For fuzzing.
    bool ProcessRequestBytes(const std::string& request, std::string* pAnswer);

private:
    bool process_and_close_socket(socket_t sock) override;
};

// Called from a request handler: closes the handler's connection at once; nothing more reaches the client.
void DropCurrentConnection();

} // namespace ornisdax::cloudemu
