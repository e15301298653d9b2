#include "platform/SocketOwner.h"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <cstring>
#include <fstream>
#include <functional>

#include "platform/FileDescriptor.h"

namespace morvalen {

namespace {

constexpr std::size_t kRecentOwners = 8;
// Where a netlink message's payload starts (NLMSG_DATA, without its casts).
constexpr std::size_t kNetlinkHeaderBytes = NLMSG_ALIGN(sizeof(nlmsghdr));

struct CloseDirectory {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, CloseDirectory>;

// v4-mapped IPv6 addresses (a dual-stack listener's view of an IPv4 client) are the IPv4
// sockets they stand for.
asio::ip::address plainAddress(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

void copyAddress(const asio::ip::address& address, __be32 (&target)[4]) {
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        std::memcpy(&target[0], bytes.data(), bytes.size());
    } else {
        const auto bytes = address.to_v6().to_bytes();
        std::memcpy(&target[0], bytes.data(), bytes.size());
    }
}

// "0100007F:1F90" as /proc/net/tcp writes 127.0.0.1:8080: each 32-bit word of the address in
// the machine's byte order, then the port.
std::string procNetEndpoint(const asio::ip::address& address, unsigned short port) {
    std::string text;
    char word[9];
    const auto appendWords = [&](const unsigned char* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; i += 4) {
            std::uint32_t value = 0;
            std::memcpy(&value, bytes + i, 4);
            std::snprintf(word, sizeof word, "%08X", value);
            text += word;
        }
    };
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        appendWords(bytes.data(), bytes.size());
    } else {
        const auto bytes = address.to_v6().to_bytes();
        appendWords(bytes.data(), bytes.size());
    }
    char portText[6];
    std::snprintf(portText, sizeof portText, "%04X", static_cast<unsigned>(port));
    return text + ":" + portText;
}

std::string readSmallFile(const std::filesystem::path& file, std::size_t limit) {
    std::ifstream in(file, std::ios::binary);
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

bool isNumber(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

}  // namespace

SocketOwnerLookup::SocketOwnerLookup(std::filesystem::path procRoot)
    : procRoot_(std::move(procRoot)), netlink_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}

std::optional<SocketOwner> SocketOwnerLookup::find(const asio::ip::tcp::endpoint& socketEnd,
                                                   const asio::ip::tcp::endpoint& peerEnd) {
    const auto entry = socketEntry(socketEnd, peerEnd);
    if (!entry) return std::nullopt;
    if (auto owner = ownerOf(entry->inode, entry->uid)) return owner;
    return SocketOwner{entry->uid, std::nullopt, {}, {}};
}

std::optional<SocketOwnerLookup::SocketEntry> SocketOwnerLookup::socketEntry(
    const asio::ip::tcp::endpoint& socketEnd, const asio::ip::tcp::endpoint& peerEnd) {
    const auto local = plainAddress(socketEnd.address());
    const auto remote = plainAddress(peerEnd.address());
    if (local.is_v4() != remote.is_v4()) return std::nullopt;

    // sock_diag looks up the one socket by its four parts; /proc/net/tcp lists every socket.
    if (!netlink_.valid()) return fromProcNet(socketEnd, peerEnd);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = local.is_v4() ? AF_INET : AF_INET6;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    message.request.id.idiag_sport = htons(socketEnd.port());
    message.request.id.idiag_dport = htons(peerEnd.port());
    copyAddress(local, message.request.id.idiag_src);
    copyAddress(remote, message.request.id.idiag_dst);
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    alignas(nlmsghdr) std::array<char, 8192> reply{};
    ssize_t received = -1;
    {
        std::lock_guard lock(netlinkMutex_);
        if (::sendto(netlink_.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                     sizeof kernel) == static_cast<ssize_t>(sizeof message)) {
            received = ::recv(netlink_.get(), reply.data(), reply.size(), 0);
        }
    }
    if (received < static_cast<ssize_t>(sizeof(nlmsghdr))) return fromProcNet(socketEnd, peerEnd);
    const auto* header = reinterpret_cast<const nlmsghdr*>(reply.data());
    if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = reinterpret_cast<const nlmsgerr*>(reply.data() + kNetlinkHeaderBytes);
        // No such socket is an answer; anything else (no sock_diag for this family) is not.
        if (error->error == -ENOENT) return std::nullopt;
        return fromProcNet(socketEnd, peerEnd);
    }
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < kNetlinkHeaderBytes + sizeof(inet_diag_msg)) {
        return fromProcNet(socketEnd, peerEnd);
    }
    const auto* found = reinterpret_cast<const inet_diag_msg*>(reply.data() + kNetlinkHeaderBytes);
    return SocketEntry{found->idiag_inode, found->idiag_uid};
}

std::optional<SocketOwnerLookup::SocketEntry> SocketOwnerLookup::fromProcNet(
    const asio::ip::tcp::endpoint& socketEnd, const asio::ip::tcp::endpoint& peerEnd) const {
    const auto local = plainAddress(socketEnd.address());
    const auto remote = plainAddress(peerEnd.address());
    const std::string localText = procNetEndpoint(local, socketEnd.port());
    const std::string remoteText = procNetEndpoint(remote, peerEnd.port());
    std::ifstream table(procRoot_ / "net" / (local.is_v4() ? "tcp" : "tcp6"));
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        // sl local rem st queues timer retransmits uid timeout inode
        char localField[64];
        char remoteField[64];
        unsigned uid = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line.c_str(), " %*s %63s %63s %*s %*s %*s %*s %u %*s %llu", localField,
                        remoteField, &uid, &inode) != 4) {
            continue;
        }
        if (localText == localField && remoteText == remoteField) return SocketEntry{inode, uid};
    }
    return std::nullopt;
}

bool SocketOwnerLookup::holds(int pid, const std::string& link) const {
    const auto folder = procRoot_ / std::to_string(pid) / "fd";
    const Directory directory(::opendir(folder.c_str()));
    if (!directory) return false;
    // Read relative to the open folder: no path is built per descriptor.
    const int folderFd = ::dirfd(directory.get());
    char target[64];
    while (const dirent* entry = ::readdir(directory.get())) {
        if (entry->d_name[0] == '.') continue;
        const ssize_t length = ::readlinkat(folderFd, entry->d_name, target, sizeof target);
        if (length <= 0) continue;
        if (link.compare(0, std::string::npos, target, static_cast<std::size_t>(length)) == 0) return true;
    }
    return false;
}

std::optional<std::int64_t> SocketOwnerLookup::startOf(int pid) const {
    struct stat status {};
    if (::stat((procRoot_ / std::to_string(pid)).c_str(), &status) != 0) return std::nullopt;
    return static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec;
}

void SocketOwnerLookup::remember(int pid, const SocketOwner& owner) {
    const auto started = startOf(pid);
    if (!started) return;
    std::lock_guard lock(recentMutex_);
    std::erase_if(recent_, [pid](const KnownOwner& known) { return known.pid == pid; });
    recent_.insert(recent_.begin(), KnownOwner{pid, *started, owner});
    if (recent_.size() > kRecentOwners) recent_.pop_back();
}

std::optional<SocketOwner> SocketOwnerLookup::ownerOf(std::uint64_t inode, unsigned uid) {
    // A socket in TIME_WAIT has no inode: its program has closed it.
    if (inode == 0) return std::nullopt;
    const std::string link = "socket:[" + std::to_string(inode) + "]";
    std::vector<KnownOwner> recent;
    {
        std::lock_guard lock(recentMutex_);
        recent = recent_;
    }
    for (const KnownOwner& known : recent) {
        if (!holds(known.pid, link)) continue;
        // The same process as before: what was read about it still holds.
        if (startOf(known.pid) == known.startedNs) {
            SocketOwner owner = known.owner;
            owner.uid = uid;
            return owner;
        }
        SocketOwner owner = describe(known.pid, uid);
        remember(known.pid, owner);
        return owner;
    }
    // Newest first: a client that has just started (curl in a script) has one of the highest
    // pids, and the lookup must end before such a short-lived program does.
    std::vector<int> pids;
    {
        const Directory processes(::opendir(procRoot_.c_str()));
        if (!processes) return std::nullopt;
        while (const dirent* entry = ::readdir(processes.get())) {
            if (isNumber(entry->d_name)) pids.push_back(std::atoi(entry->d_name));
        }
    }
    std::sort(pids.begin(), pids.end(), std::greater<>());
    const int self = static_cast<int>(::getpid());
    for (const int pid : pids) {
        // Our own descriptors hold the other end of the connection, never this inode.
        if (pid == self) continue;
        if (std::any_of(recent.begin(), recent.end(), [pid](const KnownOwner& known) { return known.pid == pid; })) {
            continue;
        }
        if (holds(pid, link)) {
            SocketOwner owner = describe(pid, uid);
            remember(pid, owner);
            return owner;
        }
    }
    return std::nullopt;
}

SocketOwner SocketOwnerLookup::describe(int pid, unsigned uid) const {
    SocketOwner owner;
    owner.uid = uid;
    owner.pid = pid;
    const auto folder = procRoot_ / std::to_string(pid);
    std::error_code error;
    const auto executable = std::filesystem::read_symlink(folder / "exe", error);
    if (!error) {
        owner.name = executable.filename().string();
        // A replaced executable reads "name (deleted)".
        constexpr std::string_view deleted = " (deleted)";
        if (owner.name.ends_with(deleted)) owner.name.resize(owner.name.size() - deleted.size());
    }
    if (owner.name.empty()) {
        owner.name = readSmallFile(folder / "comm", 64);
        while (!owner.name.empty() && owner.name.back() == '\n') owner.name.pop_back();
    }
    owner.commandLine = readSmallFile(folder / "cmdline", kCommandLineBytes);
    while (!owner.commandLine.empty() && owner.commandLine.back() == '\0') owner.commandLine.pop_back();
    std::replace(owner.commandLine.begin(), owner.commandLine.end(), '\0', ' ');
    return owner;
}

}  // namespace morvalen
