#pragma once

#include <cassert>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/MainQueue.h"

namespace morvalen {

// Disconnects its slot when destroyed (or on reset()).
class SignalConnection {
public:
    SignalConnection() = default;
    explicit SignalConnection(std::function<void()> disconnect) : disconnect_(std::move(disconnect)) {}
    ~SignalConnection() { reset(); }
    SignalConnection(SignalConnection&& other) noexcept : disconnect_(std::exchange(other.disconnect_, {})) {}
    SignalConnection& operator=(SignalConnection&& other) noexcept {
        if (this != &other) {
            reset();
            disconnect_ = std::exchange(other.disconnect_, {});
        }
        return *this;
    }
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    void reset() {
        if (disconnect_) std::exchange(disconnect_, {})();
    }

private:
    std::function<void()> disconnect_;
};

// A small observer list. Slots run on the emitting thread, in the order they connected; a slot
// may disconnect itself or others while running.
template <typename... Args>
class Signal {
public:
    using Slot = std::function<void(Args...)>;

    Signal() : state_(std::make_shared<State>()) {}

    [[nodiscard]] SignalConnection connect(Slot slot) {
        std::uint64_t id;
        {
            std::lock_guard lock(state_->mutex);
            id = state_->nextId++;
            state_->slots.emplace(id, std::make_shared<Slot>(std::move(slot)));
        }
        return SignalConnection([weak = std::weak_ptr<State>(state_), id] {
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->slots.erase(id);
            }
        });
    }

    void emit(Args... args) const {
        std::map<std::uint64_t, std::shared_ptr<Slot>> snapshot;
        {
            std::lock_guard lock(state_->mutex);
            snapshot = state_->slots;
        }
        for (auto& [id, slot] : snapshot) {
            bool stillConnected;
            {
                std::lock_guard lock(state_->mutex);
                stillConnected = state_->slots.count(id) > 0;
            }
            if (stillConnected) (*slot)(args...);
        }
    }

private:
    struct State {
        std::mutex mutex;
        std::map<std::uint64_t, std::shared_ptr<Slot>> slots;
        std::uint64_t nextId = 1;
    };
    std::shared_ptr<State> state_;
};

// A value owned by the main thread whose every assignment is announced. Once confined to a main
// queue, debug builds assert that every assignment happens on that queue's thread: views read
// the value there without locks.
template <typename T>
class Observable {
public:
    explicit Observable(T initial = T{}) : value_(std::move(initial)) {}
    const T& get() const { return value_; }
    operator const T&() const { return value_; }
    // Announces every assignment, also of an equal value.
    void set(T value) {
        assertOnOwnerThread();
        value_ = std::move(value);
        changed_.emit();
    }
    // Changes the value in place and announces it once.
    template <typename Mutation>
    void modify(Mutation&& mutation) {
        assertOnOwnerThread();
        mutation(value_);
        changed_.emit();
    }
    Signal<>& changed() { return changed_; }
    void confineTo(const MainQueue& queue) { owner_ = &queue; }

private:
    void assertOnOwnerThread() const {
        assert(owner_ == nullptr || owner_->isCurrent());
    }

    T value_;
    Signal<> changed_;
    const MainQueue* owner_ = nullptr;
};

// An Observable that only its owner assigns; everyone else reads it and follows its changes.
// For state whose every change the owner also describes in a signal of its own.
template <typename T, typename Owner>
class OwnedObservable {
public:
    explicit OwnedObservable(T initial = T{}) : value_(std::move(initial)) {}
    const T& get() const { return value_.get(); }
    operator const T&() const { return value_.get(); }
    Signal<>& changed() { return value_.changed(); }

private:
    friend Owner;
    void set(T value) { value_.set(std::move(value)); }
    template <typename Mutation>
    void modify(Mutation&& mutation) {
        value_.modify(std::forward<Mutation>(mutation));
    }
    void confineTo(const MainQueue& queue) { value_.confineTo(queue); }

    Observable<T> value_;
};

}  // namespace morvalen
