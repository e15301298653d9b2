#include "proxy/UpstreamTlsSessions.h"

#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace morvalen {

namespace {

struct SessionFree {
    void operator()(SSL_SESSION* session) const { SSL_SESSION_free(session); }
};
using SessionPtr = std::unique_ptr<SSL_SESSION, SessionFree>;

// A TLS 1.3 ticket is meant for one resumption; a few per origin cover parallel connections.
constexpr std::size_t sessionsPerOrigin = 4;

class SessionStore {
public:
    explicit SessionStore(std::size_t capacity) : capacity_(capacity) {}

    // A session to offer, or null. TLS 1.3 tickets are handed out once while others remain; the
    // last one is offered again (servers send fewer tickets, or none, after a resumption, and a
    // full handshake for every other connection would undo the point).
    SessionPtr take(const std::string& origin) {
        std::lock_guard lock(mutex_);
        const auto found = origins_.find(origin);
        if (found == origins_.end()) return nullptr;
        touch(found->second);
        std::deque<SessionPtr>& sessions = found->second.sessions;
        // A session whose connection later failed with a fatal alert is no longer offered.
        while (!sessions.empty() && !SSL_SESSION_is_resumable(sessions.back().get())) sessions.pop_back();
        if (sessions.empty()) return nullptr;
        SSL_SESSION* newest = sessions.back().get();
        if (SSL_SESSION_get_protocol_version(newest) < TLS1_3_VERSION || sessions.size() == 1) {
            SSL_SESSION_up_ref(newest);
            return SessionPtr(newest);
        }
        SessionPtr taken = std::move(sessions.back());
        sessions.pop_back();
        return taken;
    }

    void add(const std::string& origin, SessionPtr session) {
        std::lock_guard lock(mutex_);
        auto [entry, added] = origins_.try_emplace(origin);
        if (added) {
            recency_.push_front(origin);
            entry->second.recency = recency_.begin();
            if (origins_.size() > capacity_) {
                origins_.erase(recency_.back());
                recency_.pop_back();
            }
        } else {
            touch(entry->second);
        }
        std::deque<SessionPtr>& sessions = entry->second.sessions;
        sessions.push_back(std::move(session));
        if (sessions.size() > sessionsPerOrigin) sessions.pop_front();
    }

private:
    struct Origin {
        std::deque<SessionPtr> sessions;  // oldest first
        std::list<std::string>::iterator recency;
    };

    void touch(Origin& origin) { recency_.splice(recency_.begin(), recency_, origin.recency); }

    const std::size_t capacity_;
    std::mutex mutex_;
    std::unordered_map<std::string, Origin> origins_;
    std::list<std::string> recency_;  // most recently used first
};

void freeStore(void*, void* store, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<SessionStore*>(store);
}

void freeOrigin(void*, void* origin, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<std::string*>(origin);
}

int storeIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeStore);
    return index;
}

int originIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeOrigin);
    return index;
}

SessionStore* storeOf(SSL_CTX* context) {
    return static_cast<SessionStore*>(SSL_CTX_get_ex_data(context, storeIndex()));
}

// Called for every session or ticket the server hands out; returning 1 keeps the reference.
int onNewSession(SSL* connection, SSL_SESSION* session) {
    SessionStore* store = storeOf(SSL_get_SSL_CTX(connection));
    const auto* origin = static_cast<const std::string*>(SSL_get_ex_data(connection, originIndex()));
    if (!store || !origin || !SSL_SESSION_is_resumable(session)) return 0;
    store->add(*origin, SessionPtr(session));
    return 1;
}

}  // namespace

void enableUpstreamSessionResumption(SSL_CTX* context, std::size_t originCapacity) {
    SSL_CTX_set_ex_data(context, storeIndex(), new SessionStore(originCapacity));
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, onNewSession);
}

void resumeUpstreamSession(SSL* connection, const std::string& origin) {
    SessionStore* store = storeOf(SSL_get_SSL_CTX(connection));
    if (!store) return;
    SSL_set_ex_data(connection, originIndex(), new std::string(origin));
    if (SessionPtr session = store->take(origin)) SSL_set_session(connection, session.get());
}

}  // namespace morvalen
