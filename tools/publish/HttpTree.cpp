#include "tools/publish/HttpTree.h"

#include <deque>
#include <memory>

#include <curl/curl.h>

#include "manifest/ServerLayout.h"
#include "tools/publish/ObjectCheck.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/ServerTree.h"

namespace {

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

Easy newEasy() {
    Easy easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy)
        throw PublishError("Couldn't start an HTTP transfer.");
    return easy;
}

// Settings every request shares: no content coding (the bytes are checked as stored), redirects
// followed, and a transfer that stalls for a minute given up.
void common(CURL* easy, const std::string& url) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "zirn-publish");
}

std::size_t appendText(char* data, std::size_t size, std::size_t count, void* text) {
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

struct Transfer {
    Easy easy = newEasy();
    const TreeSource::Objects::value_type* object = nullptr;
    std::optional<ObjectCheck> check;
    std::atomic<std::int64_t>* done = nullptr;
    long status = 0;
};

std::size_t feed(char* data, std::size_t size, std::size_t count, void* opaque) {
    auto* transfer = static_cast<Transfer*>(opaque);
    if (transfer->status == 0)
        curl_easy_getinfo(transfer->easy.get(), CURLINFO_RESPONSE_CODE, &transfer->status);
    if (transfer->status == 200) {
        transfer->check->add(data, size * count);
        *transfer->done += std::int64_t(size * count);
    }
    return size * count;
}

// What a finished transfer found of its object: a problem unless it is intact.
void judge(Transfer& transfer, CURLcode result, const TreeSource::Problem& problem) {
    long status = 0;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    const std::string& name = transfer.object->first;
    if (result != CURLE_OK)
        problem(name, {ObjectFault::Kind::notFetched, 0, 0, curl_easy_strerror(result)});
    else if (status == 404 || status == 410)
        problem(name, {ObjectFault::Kind::missing});
    else if (status != 200)
        problem(name, {ObjectFault::Kind::httpStatus, status});
    else if (const auto fault = transfer.check->finish())
        problem(name, *fault);
}

struct GlobalCurl {
    GlobalCurl() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

} // namespace

HttpTree::HttpTree(std::string baseURL) : base_(std::move(baseURL)) {
    static GlobalCurl global;
    if (!base_.ends_with("/"))
        base_ += "/";
}

std::optional<std::string> HttpTree::read(const std::string& name) {
    const std::string url = base_ + name;
    const Easy easy = newEasy();
    std::string body;
    char error[CURL_ERROR_SIZE] = "";
    common(easy.get(), url);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, appendText);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error);
    const CURLcode result = curl_easy_perform(easy.get());
    if (result != CURLE_OK)
        throw PublishError("Couldn't fetch " + url + ": " + (*error ? error : curl_easy_strerror(result)));
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // Storage services such as S3 answer 403 for a name they don't hold when listing isn't allowed.
    if (status == 404 || status == 410 || status == 403)
        return std::nullopt;
    if (status != 200)
        throw PublishError("Couldn't fetch " + url + ": the server answered HTTP " + std::to_string(status) +
                           ".");
    return body;
}

std::vector<std::int64_t> HttpTree::history() {
    const std::optional<std::string> list = read(std::string(ServerLayout::buildList));
    return list ? ServerTree::parseBuildList(*list) : std::vector<std::int64_t>{};
}

void HttpTree::check(const Objects& objects, const Problem& problem, std::atomic<std::int64_t>& done) {
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    if (!multi)
        throw PublishError("Couldn't start HTTP transfers.");
    curl_multi_setopt(multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, long(connections));
    curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, long(connections));

    std::deque<const Objects::value_type*> waiting;
    for (const auto& entry : objects)
        waiting.push_back(&entry);
    // One transfer per connection, reused for the next object so that connections stay open.
    std::vector<std::unique_ptr<Transfer>> idle;
    for (int i = 0; i < connections; ++i)
        idle.push_back(std::make_unique<Transfer>());
    std::vector<std::unique_ptr<Transfer>> running;

    const auto start = [&] {
        while (!waiting.empty() && !idle.empty()) {
            std::unique_ptr<Transfer> transfer = std::move(idle.back());
            idle.pop_back();
            transfer->object = waiting.front();
            waiting.pop_front();
            transfer->check.emplace(transfer->object->second);
            transfer->done = &done;
            transfer->status = 0;
            CURL* easy = transfer->easy.get();
            common(easy, base_ + transfer->object->first);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, feed);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
            curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
            curl_multi_add_handle(multi.get(), easy);
            running.push_back(std::move(transfer));
        }
    };

    start();
    while (!running.empty()) {
        int active = 0;
        const CURLMcode code = curl_multi_perform(multi.get(), &active);
        if (code != CURLM_OK)
            throw PublishError(std::string("HTTP transfers failed: ") + curl_multi_strerror(code));
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            Transfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
            const CURLcode result = message->data.result;
            curl_multi_remove_handle(multi.get(), message->easy_handle);
            judge(*transfer, result, problem);
            for (auto it = running.begin(); it != running.end(); ++it)
                if (it->get() == transfer) {
                    idle.push_back(std::move(*it));
                    running.erase(it);
                    break;
                }
        }
        start();
        if (!running.empty())
            curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
}
