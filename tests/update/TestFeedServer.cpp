/*
 * Answers HTTP requests on the loopback interface from one background thread. The constructor
 * binds and listens before that thread starts, so address() is valid and clients can connect as
 * soon as it returns. serve() accepts one connection at a time and hands it to handle(), which
 * reads the request, asks the test's handler for the answer and sends it. The handler therefore
 * runs on the server's thread, not the test's. Both the accept loop and a stalled answer watch the
 * stopping flag, which the destructor sets before it joins.
 */
#include "TestFeedServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

std::string TestFeedServer::dataFile (const char* name)
{
    return std::string (ORLEK_UPDATE_TEST_DATA) + "/" + name;
}

TestFeedServer::Answer TestFeedServer::ok (const std::string& body, bool withLength)
{
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
    // Without a length the body ends where the connection closes, so a client learns its size only
    // by reading it.
    if (withLength)
        head += "Content-Length: " + std::to_string (body.size()) + "\r\n";
    return { head + "\r\n" + body, false };
}

TestFeedServer::Answer TestFeedServer::status (int code, const std::string& reason)
{
    return { "HTTP/1.1 " + std::to_string (code) + " " + reason + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false };
}

TestFeedServer::Answer TestFeedServer::redirect (const std::string& location)
{
    return { "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false };
}

TestFeedServer::TestFeedServer (Mode modeToUse, Handler handlerToUse) : mode (modeToUse), handler (std::move (handlerToUse))
{
    listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it was.
    local.sin_port = 0;
    if (listener < 0 || ::bind (listener, reinterpret_cast<sockaddr*> (&local), sizeof (local)) != 0
        || ::listen (listener, 16) != 0)
        throw std::runtime_error ("test server: no socket");
    socklen_t length = sizeof (local);
    ::getsockname (listener, reinterpret_cast<sockaddr*> (&local), &length);
    port = ntohs (local.sin_port);

    if (mode == Mode::tls)
    {
        auto* ctx = SSL_CTX_new (TLS_server_method());
        if (ctx == nullptr || SSL_CTX_use_certificate_chain_file (ctx, dataFile ("test-server.pem").c_str()) != 1
            || SSL_CTX_use_PrivateKey_file (ctx, dataFile ("test-server.key").c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error ("test server: certificate not loaded");
        context = ctx;
    }

    // In silent mode the system still completes TCP connects for the listening socket, but no
    // thread ever accepts them, so the client waits for a first byte.
    if (mode != Mode::silent)
        thread = std::thread ([this] { serve(); });
}

TestFeedServer::~TestFeedServer()
{
    // The order matters: without the flag the join would wait forever, and the socket and the TLS
    // context may go only once the thread that uses them has ended. A silent server has no thread
    // to join.
    stopping = true;
    if (thread.joinable())
        thread.join();
    ::close (listener);
    if (context != nullptr)
        SSL_CTX_free (static_cast<SSL_CTX*> (context));
}

std::string TestFeedServer::address (const std::string& path) const
{
    return std::string (mode == Mode::plain ? "http" : "https") + "://127.0.0.1:" + std::to_string (port) + path;
}

void TestFeedServer::serve()
{
    while (! stopping)
    {
        // The 20 ms limit lets an idle server notice the stopping flag soon; a poll without a
        // limit would hold up the destructor.
        pollfd waiting { listener, POLLIN, 0 };
        if (::poll (&waiting, 1, 20) <= 0)
            continue;
        const int fd = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // A client that stops talking does not hold the server for long.
        timeval limit { 5, 0 };
        ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
        ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof (limit));
        // Runs on this same thread, so while one answer stalls no other connection is served.
        handle (fd);
        ::close (fd);
    }
}

void TestFeedServer::handle (int fd)
{
    SSL* ssl = nullptr;
    if (mode == Mode::tls)
    {
        ssl = SSL_new (static_cast<SSL_CTX*> (context));
        SSL_set_fd (ssl, fd);
        // A client that rejects the certificate ends up here; its connection is dropped before any
        // request is counted.
        if (SSL_accept (ssl) != 1)
        {
            SSL_free (ssl);
            return;
        }
    }

    const auto receive = [&] (char* data, int size) { return ssl != nullptr ? SSL_read (ssl, data, size) : (int) ::read (fd, data, (size_t) size); };
    const auto send = [&] (const std::string& text)
    {
        size_t done = 0;
        // One write may take only part of the text, so the loop goes on from where the last one
        // stopped.
        while (done < text.size())
        {
            const int n = ssl != nullptr ? SSL_write (ssl, text.data() + done, (int) (text.size() - done))
                                         : (int) ::write (fd, text.data() + done, text.size() - done);
            if (n <= 0)
                return;
            done += (size_t) n;
        }
    };

    std::string request;
    char buffer[4096];
    // The blank line that ends the headers may arrive split over two reads, so the search runs
    // over all the text gathered so far.
    while (request.find ("\r\n\r\n") == std::string::npos)
    {
        const int n = receive (buffer, sizeof (buffer));
        if (n <= 0)
            break;
        request.append (buffer, (size_t) n);
    }

    if (request.rfind ("GET ", 0) == 0)
    {
        ++requests;
        // The path starts after the four characters of "GET ". For "GET /a HTTP/1.1" the next
        // blank is at 6, so substr (4, 2) gives "/a".
        const auto end = request.find (' ', 4);
        const auto answer = handler (request.substr (4, end - 4));
        send (answer.response);
        if (answer.stallAfter)
        {
            // Raised only after send() has returned, so a test that waits for it to leave zero
            // acts during the stall and not before the answer.
            ++stalled;
            while (! stopping)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            --stalled;
        }
    }

    if (ssl != nullptr)
    {
        SSL_shutdown (ssl);
        SSL_free (ssl);
    }
}
