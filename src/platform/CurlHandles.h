#pragma once

#include <memory>
#include <string>

#include <curl/curl.h>

namespace morvalen {

struct CurlEasyCleanup {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
// One libcurl transfer handle, cleaned up with its owner.
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

// A libcurl header list (curl_slist), freed with its owner. The handle it is given to must not
// outlive it.
class CurlHeaderList {
public:
    CurlHeaderList() = default;
    ~CurlHeaderList() { curl_slist_free_all(head_); }
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;

    // False when libcurl could not allocate the entry; the list is unchanged then.
    bool append(const std::string& line) {
        curl_slist* grown = curl_slist_append(head_, line.c_str());
        if (grown == nullptr) return false;
        head_ = grown;
        return true;
    }
    curl_slist* get() const { return head_; }

private:
    curl_slist* head_ = nullptr;
};

}  // namespace morvalen
