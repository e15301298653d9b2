#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morvalen {

// Who sent an exchange: the program on this machine that owned the client's socket, or, for a
// client on another machine, its address. Found once per client connection (ClientAttribution).
struct ClientProcess {
    // A local program: its pid, executable name and the start of its command line. A socket
    // whose owner could not be read (another user's process, one that has exited) keeps only
    // its owner's uid.
    std::optional<int> pid;
    std::string name;
    std::string commandLine;
    std::optional<unsigned> uid;
    // A client on another machine: its address; empty for a local one.
    std::string address;

    bool operator==(const ClientProcess&) const = default;

    // As lists show it: "curl (4711)", "unknown (uid 1001)", "192.168.1.20", or "unknown".
    std::string label() const;
};

// The compact JSON object stored with an exchange ({"pid":..,"name":..,"commandLine":..,
// "uid":..,"address":..}, absent members left out), and its reading: nothing for text that is
// not such an object.
std::string encodeClientProcess(const ClientProcess& process);
std::optional<ClientProcess> decodeClientProcess(std::string_view text);

}  // namespace morvalen
