#pragma once

#include <curl/curl.h>

#include <memory>

namespace nv::net {

// Owners of libcurl's handles: each frees its handle with the matching cleanup call.
struct CurlEasyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

using ScopedCurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using ScopedCurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using ScopedCurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

} // namespace nv::net
