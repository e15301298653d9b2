#include "proxy/ConnectFailure.h"

namespace morvalen {

std::string describeResolveError(const std::error_code& error) {
    if (error == asio::error::host_not_found || error == asio::error::host_not_found_try_again) {
        return "name not found";
    }
    return error.message();
}

std::string describeConnectError(const std::error_code& error, asio::ip::tcp::socket& socket) {
    if (error == asio::error::connection_refused) return "connection refused";
    if (error == asio::error::operation_aborted && !socket.is_open()) {
        // The range connect reports "aborted" when it could not open a socket at all; say why.
        std::error_code openError;
        socket.open(asio::ip::tcp::v4(), openError);
        if (openError) return openError.message();
        socket.close(openError);
    }
    return error.message();
}

}  // namespace morvalen
