#pragma once

#include <string>

#include "platform/http/HttpDecoder.h"

namespace morvalen {

// The last stage of a client connection or stream: receives one decoded request at a time.
class RequestHandler : public http::RequestPartSink {
public:
    // A CONNECT head ended; tunnelBytes already arrived after it.
    virtual void onUpgrade(std::string tunnelBytes) = 0;
};

}  // namespace morvalen
