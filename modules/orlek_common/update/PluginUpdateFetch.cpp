/*
 * Downloads one text over HTTPS by driving a single libcurl easy handle through a multi handle,
 * which gives the calling thread control between steps to look for a stop request. get keeps a
 * Transfer on its stack and passes its address to both callbacks, which collect the body and note
 * why they ended a transfer early. Once the loop has ended, get reads those notes before libcurl's
 * result code, because libcurl reports such an end only as a general write or abort error.
 */
#include "update/PluginUpdateFetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace
{
struct Transfer
{
    std::string body;
    std::size_t limit = 0;
    bool tooLarge = false;
    const std::function<bool()>* shouldStop = nullptr;
    bool stopped = false;
};

// libcurl delivers the body in pieces, so the limit is tested against the running total and a
// piece that would pass it is refused whole. With a limit of 1048576 and 1048000 bytes held, 576
// more still fit, while 1000 more end the transfer.
size_t writeBody (char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*> (user);
    const auto bytes = size * count;
    if (transfer.body.size() + bytes > transfer.limit)
    {
        transfer.tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    transfer.body.append (data, bytes);
    return bytes;
}

int progress (void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*> (user);
    // An empty std::function throws when called, so it is tested first.
    if (transfer.shouldStop != nullptr && *transfer.shouldStop && (*transfer.shouldStop)())
    {
        transfer.stopped = true;
        return 1; // aborts the transfer
    }
    return 0;
}

bool initialiseCurl()
{
    static std::once_flag once;
    static bool initialised = false;
    // The outcome is kept for the whole process: after a failed initialisation, later calls fail
    // too without trying again.
    std::call_once (once, [] { initialised = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return initialised;
}

struct EasyDeleter
{
    void operator() (CURL* easy) const { curl_easy_cleanup (easy); }
};
struct MultiDeleter
{
    void operator() (CURLM* multi) const { curl_multi_cleanup (multi); }
};
} // namespace

// Every failing return leaves ok false and body empty and puts the reason in error.
PluginUpdateFetchResult PluginUpdateFetch::get (const PluginUpdateFetchOptions& options, const std::function<bool()>& shouldStop)
{
    PluginUpdateFetchResult result;

    if (! options.address.startsWithIgnoreCase ("https://"))
    {
        result.error = "not an https address";
        return result;
    }

    if (! initialiseCurl())
    {
        result.error = "libcurl could not be initialised";
        return result;
    }

    std::unique_ptr<CURL, EasyDeleter> easy (curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi (curl_multi_init());
    if (easy == nullptr || multi == nullptr)
    {
        result.error = "libcurl could not be initialised";
        return result;
    }

    Transfer transfer;
    transfer.limit = options.maxBodyBytes;
    transfer.shouldStop = &shouldStop;

    char errorBuffer[CURL_ERROR_SIZE] = {};
    auto* e = easy.get();
    const auto address = options.address.toStdString();
    const auto caFile = options.caFile.toStdString();

    curl_easy_setopt (e, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt (e, CURLOPT_URL, address.c_str());
    curl_easy_setopt (e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt (e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt (e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt (e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt (e, CURLOPT_MAXREDIRS, (long) options.maxRedirects);
    curl_easy_setopt (e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (! caFile.empty())
        curl_easy_setopt (e, CURLOPT_CAINFO, caFile.c_str());
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt (e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (e, CURLOPT_CONNECTTIMEOUT_MS, (long) options.connectTimeoutMs);
    curl_easy_setopt (e, CURLOPT_TIMEOUT_MS, (long) options.totalTimeoutMs);
    curl_easy_setopt (e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl takes whole seconds here, so milliseconds are rounded up: 10000 gives 10 and 1500
    // gives 2. The minimum of 1 matters because 0 would switch the stall check off.
    curl_easy_setopt (e, CURLOPT_LOW_SPEED_TIME, (long) std::max (1, (options.stallTimeoutMs + 999) / 1000));
    // Fails early when the server announces too large a size; writeBody covers answers that
    // announce none.
    curl_easy_setopt (e, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) options.maxBodyBytes);
    curl_easy_setopt (e, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt (e, CURLOPT_WRITEDATA, &transfer);
    // Without this, libcurl never calls the progress callback.
    curl_easy_setopt (e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (e, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt (e, CURLOPT_XFERINFODATA, &transfer);

    curl_multi_add_handle (multi.get(), e);

    // The multi loop wakes at least every 50 ms, so a stop request ends an
    // answer that stalls without waiting for libcurl's own progress calls.
    CURLcode code = CURLE_OK;
    // Stays false when a stop request or a multi error leaves the loop.
    bool finished = false;
    int running = 1;
    while (! finished)
    {
        if (shouldStop && shouldStop())
        {
            transfer.stopped = true;
            break;
        }

        if (curl_multi_perform (multi.get(), &running) != CURLM_OK)
        {
            code = CURLE_FAILED_INIT;
            break;
        }

        int queued = 0;
        while (auto* message = curl_multi_info_read (multi.get(), &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == e)
            {
                code = message->data.result;
                finished = true;
            }

        if (! finished && running == 0)
            finished = true;
        if (! finished)
            curl_multi_poll (multi.get(), nullptr, 0, 50, nullptr);
    }

    // The easy handle must leave the multi handle before either is cleaned up.
    curl_multi_remove_handle (multi.get(), e);

    long status = 0;
    curl_easy_getinfo (e, CURLINFO_RESPONSE_CODE, &status);

    if (transfer.stopped)
    {
        result.cancelled = true;
        result.error = "cancelled";
        return result;
    }
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
    {
        result.error = "the answer is longer than " + juce::String ((juce::int64) options.maxBodyBytes) + " bytes";
        return result;
    }
    if (! finished || code != CURLE_OK)
    {
        result.error = errorBuffer[0] != 0 ? juce::String (errorBuffer) : juce::String (curl_easy_strerror (code));
        return result;
    }
    // libcurl counts an answer such as 404 as a completed transfer, so the status needs its own
    // test.
    if (status < 200 || status > 299)
    {
        result.error = "HTTP status " + juce::String (status);
        return result;
    }

    // A body without a zero byte keeps its full length. Invalid UTF-8 leaves result.body empty
    // although ok is still set.
    const auto length = (size_t) (std::find (transfer.body.begin(), transfer.body.end(), '\0') - transfer.body.begin());
    if (juce::CharPointer_UTF8::isValidString (transfer.body.data(), (int) length))
        result.body = juce::String::fromUTF8 (transfer.body.data(), (int) length);
    result.ok = true;
    return result;
}
