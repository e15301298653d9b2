#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace morvalen {

// Only one program records into a data folder at a time: two would replace each other's
// history file every 30 seconds and race to create the root certificate. The lock is an flock on
// "recording.lock" in the folder, which the system releases when the holder ends, however it
// ends. Programs that only read (search, har) take no lock.
class RecordingLock {
public:
    // Takes the lock (creating the folder when needed), or returns nothing and puts into
    // `refusal` the line to show: who holds it, or why it could not be taken.
    static std::optional<RecordingLock> acquire(const std::filesystem::path& folder,
                                                std::string& refusal);

    ~RecordingLock();
    RecordingLock(RecordingLock&& other) noexcept;
    RecordingLock& operator=(RecordingLock&& other) noexcept;
    RecordingLock(const RecordingLock&) = delete;
    RecordingLock& operator=(const RecordingLock&) = delete;

private:
    explicit RecordingLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace morvalen
