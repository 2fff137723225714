/*
 * Builds one log line from the figures libcurl keeps in a request's handle, so the handle must not
 * be cleaned up before this runs. The requested address and the one reached through redirects are
 * both shortened the same way.
 */
#include "transfer/RequestLog.h"

#include <cstdio>

#include <QString>
#include <QUrl>
#include <curl/curl.h>

#include "platform/ActivityLog.h"

namespace RequestLog {

std::string shownURL(const std::string& url) {
    QUrl shown(QString::fromStdString(url));
    // Text that doesn't parse is cut by hand; without a "?", find gives npos and the whole text
    // stays.
    if (!shown.isValid())
        return url.substr(0, url.find('?'));
    shown.setPassword(QString());
    // Asked before the query is cleared, since a null query removes the "?" too.
    const bool query = shown.hasQuery();
    shown.setQuery(QString());
    return shown.toString(QUrl::FullyEncoded).toStdString() + (query ? "?\u2026" : "");
}

void ended(void* easy, const std::string& url, const std::exception_ptr& error) {
    long status = 0;
    curl_off_t bytes = 0;
    curl_off_t microseconds = 0;
    long redirects = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &microseconds);
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    char figures[96];
    std::snprintf(figures, sizeof figures, ", %lld bytes in %.3f s", static_cast<long long>(bytes),
                  double(microseconds) / 1e6);
    // The status is still 0 when no response arrived, such as after a failed connection.
    std::string line =
        "GET " + shownURL(url) + ": " + (status ? std::to_string(status) : "no answer") + figures;
    if (redirects > 0) {
        char* effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        line += ", " + std::to_string(redirects) + " redirect" + (redirects == 1 ? "" : "s") + " to " +
                shownURL(effective ? effective : "");
    }
    if (error) {
        // An exception_ptr gives up its message only by being rethrown; the catch-all keeps other
        // types from escaping.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            line += ", failed: " + std::string(failure.what());
        } catch (...) {
            line += ", failed";
        }
    }
    ActivityLog::write(line);
}

} // namespace RequestLog
