#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "platform/FileDescriptor.h"

namespace morvalen {

// The process that owns a TCP socket on this machine (Linux): the socket's inode and owner uid
// from the kernel (sock_diag, else /proc/net/tcp and tcp6), then the process whose open files
// hold that inode (/proc/PID/fd). Blocking and costly (a walk over every process when the owner
// is new): run it off any event loop.
struct SocketOwner {
    unsigned uid = 0;
    // Nothing when no readable process holds the socket: another user's, or one that exited.
    std::optional<int> pid;
    std::string name;         // the executable's file name (else the kernel's short name)
    std::string commandLine;  // its arguments joined by spaces, at most kCommandLineBytes
};

class SocketOwnerLookup {
public:
    static constexpr std::size_t kCommandLineBytes = 256;

    // `procRoot` is /proc outside tests.
    explicit SocketOwnerLookup(std::filesystem::path procRoot = "/proc");

    // The owner of the socket whose own end is `socketEnd` and whose peer is `peerEnd` (for a
    // client of ours: the client's address and port, then ours). Nothing when the kernel lists
    // no such socket. Any thread.
    std::optional<SocketOwner> find(const asio::ip::tcp::endpoint& socketEnd,
                                    const asio::ip::tcp::endpoint& peerEnd);

private:
    struct SocketEntry {
        std::uint64_t inode = 0;
        unsigned uid = 0;
    };
    std::optional<SocketEntry> socketEntry(const asio::ip::tcp::endpoint& socketEnd,
                                           const asio::ip::tcp::endpoint& peerEnd);
    std::optional<SocketEntry> fromProcNet(const asio::ip::tcp::endpoint& socketEnd,
                                           const asio::ip::tcp::endpoint& peerEnd) const;
    // A process found before, with what was read about it and when it started (the ctime of
    // its /proc folder), so that a pid taken over by a new process is not taken for the old one.
    struct KnownOwner {
        int pid = 0;
        std::int64_t startedNs = 0;
        SocketOwner owner;
    };
    std::optional<SocketOwner> ownerOf(std::uint64_t inode, unsigned uid);
    bool holds(int pid, const std::string& link) const;
    SocketOwner describe(int pid, unsigned uid) const;
    std::optional<std::int64_t> startOf(int pid) const;
    void remember(int pid, const SocketOwner& owner);

    std::filesystem::path procRoot_;
    // One sock_diag socket for every lookup, a request and its answer at a time.
    std::mutex netlinkMutex_;
    FileDescriptor netlink_;
    // The processes found last, tried first: one program usually opens many connections.
    std::mutex recentMutex_;
    std::vector<KnownOwner> recent_;
};

}  // namespace morvalen
