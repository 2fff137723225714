#pragma once

#include <exception>
#include <string>

// The log's line for each request (platform/ActivityLog), written where the transfer thread ends it:
// "GET URL: 200, 1234 bytes in 0.034 s", with the redirects followed and the failure, if any.
namespace RequestLog {

// An address as the log shows it: no password, and a query (which may carry a token) as "?…".
std::string shownURL(const std::string& url);

// Transfer thread: the request of libcurl's handle `easy` for `url` has ended, failed with `error`
// if it isn't null.
void ended(void* easy, const std::string& url, const std::exception_ptr& error);

} // namespace RequestLog
