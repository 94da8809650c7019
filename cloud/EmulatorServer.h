#pragma once

// cpp-httplib's server with this emulator's own connection loop: it writes without raising SIGPIPE when a
// client has gone, notices Stop() while a connection idles, and lets a handler drop its connection
// without any answer (fault injection).

#include <httplib.h>

namespace ornisdax::cloudemu
{

class EmulatorServer : public httplib::Server
{
public:
    EmulatorServer() = default;
    // Closes the listening socket whether or not the accept loop has started yet, so that a listener thread
    // started a moment ago ends as well.
    void Shutdown();

private:
    bool process_and_close_socket(socket_t sock) override;
};

// Called from a request handler: closes the handler's connection at once; nothing more reaches the client.
void DropCurrentConnection();

} // namespace ornisdax::cloudemu
