// A small HTTP(S) server on 127.0.0.1 for the update check's tests: it answers
// each request (one per connection, "Connection: close") with what the test's
// handler returns for the path, over TLS with the checked-in test certificate
// (signed by data/test-ca.pem, for 127.0.0.1), or in plain HTTP. An answer can
// stall (headers sent, then nothing until the server stops), and a silent
// server listens but never accepts, so a client's TLS handshake never ends.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class TestFeedServer
{
public:
    enum class Mode
    {
        tls,
        plain,
        silent
    };

    struct Answer
    {
        std::string response; // the whole HTTP response
        bool stallAfter = false; // keep the connection open without another byte
    };
    using Handler = std::function<Answer (const std::string& path)>;

    TestFeedServer (Mode mode, Handler handler);
    ~TestFeedServer();

    int getPort() const noexcept { return port; }
    // "https://127.0.0.1:<port><path>" (http:// in plain mode).
    std::string address (const std::string& path) const;

    // Requests read so far; connections stalled at the moment.
    std::atomic<int> requests { 0 };
    std::atomic<int> stalled { 0 };

    static std::string dataFile (const char* name);

    // Helpers for handlers.
    static Answer ok (const std::string& body, bool withLength = true);
    static Answer status (int code, const std::string& reason);
    static Answer redirect (const std::string& location);

private:
    void serve();
    void handle (int fd);

    Mode mode;
    Handler handler;
    int listener = -1;
    int port = 0;
    void* context = nullptr; // SSL_CTX
    std::atomic<bool> stopping { false };
    std::thread thread;
};
