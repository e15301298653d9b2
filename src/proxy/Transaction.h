#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/DateTime.h"
#include "platform/Uuid.h"
#include "platform/http/HttpTypes.h"
#include "proxy/ProtocolType.h"

namespace morvalen {

// Header maps are ordered by name so that every consumer (JSON, stored rows, rebuilt heads) sees
// one deterministic order. Names are case-sensitive keys.
using HeaderMap = std::map<std::string, std::string>;

// One captured request/response exchange. Immutable; identity is the id alone.
class Transaction {
public:
    struct Fields {
        TimePoint timestamp;
        std::string method;
        std::string url;
        std::string host;
        std::string path;
        std::optional<int> statusCode;
        double duration = 0;  // seconds
        HeaderMap requestHeaders;
        HeaderMap responseHeaders;
        std::string requestBody;
        std::string responseBody;
        ProtocolType protocolType = ProtocolType::unknown;
        // Body bytes as they went over the wire each way (a relayed tunnel's whole streams).
        std::uint64_t requestBodyWireSize = 0;
        std::uint64_t responseBodyWireSize = 0;
    };

    // Every construction gets a fresh random id.
    explicit Transaction(Fields fields);
    // Rebuilds a record that keeps a known identity (a stored row).
    Transaction(Uuid id, Fields fields);

    const Uuid& id() const { return id_; }
    TimePoint timestamp() const { return f_->timestamp; }
    const std::string& method() const { return f_->method; }
    const std::string& url() const { return f_->url; }
    const std::string& host() const { return f_->host; }
    const std::string& path() const { return f_->path; }
    std::optional<int> statusCode() const { return f_->statusCode; }
    double duration() const { return f_->duration; }
    const HeaderMap& requestHeaders() const { return f_->requestHeaders; }
    const HeaderMap& responseHeaders() const { return f_->responseHeaders; }
    const std::string& requestBody() const { return f_->requestBody; }
    const std::string& responseBody() const { return f_->responseBody; }
    ProtocolType protocolType() const { return f_->protocolType; }
    const Fields& fields() const { return *f_; }

    bool operator==(const Transaction& other) const { return id_ == other.id_; }

    static ProtocolType detectProtocol(std::string_view method, std::string_view url,
                                       const HeaderMap& headers, std::string_view body);

private:
    Uuid id_;
    // Shared: the session's list, the database queue and the listeners all hold the same record,
    // and bodies can be 64 MiB.
    std::shared_ptr<const Fields> f_;
};

// Repeated names (exact spelling) are joined with ", " in wire order.
HeaderMap headersToDictionary(const http::HttpHeaders& headers);

}  // namespace morvalen

template <>
struct std::hash<morvalen::Transaction> {
    std::size_t operator()(const morvalen::Transaction& t) const noexcept {
        return std::hash<morvalen::Uuid>{}(t.id());
    }
};
