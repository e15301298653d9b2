#include "platform/DateTime.h"

#include <ctime>
#include <cstdio>

namespace morvalen {

namespace {

using namespace std::chrono;

struct CivilTime {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    long hour = 0;
    long minute = 0;
    long second = 0;
    long millisecond = 0;
};

CivilTime civilUtc(TimePoint t) {
    const auto day = floor<days>(t);
    const year_month_day date{day};
    const hh_mm_ss<microseconds> time{t - day};
    CivilTime civil;
    civil.year = static_cast<int>(date.year());
    civil.month = static_cast<unsigned>(date.month());
    civil.day = static_cast<unsigned>(date.day());
    civil.hour = static_cast<long>(time.hours().count());
    civil.minute = static_cast<long>(time.minutes().count());
    civil.second = static_cast<long>(time.seconds().count());
    civil.millisecond = static_cast<long>(duration_cast<milliseconds>(time.subseconds()).count());
    return civil;
}

// Reads exactly `count` decimal digits at `pos`, advancing it.
std::optional<int> readDigits(std::string_view text, std::size_t& pos, std::size_t count) {
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

// "yyyy-MM-ddTHH:mm:ss" at the start of text, as a UTC instant; pos ends just after the seconds.
std::optional<TimePoint> readDateAndTime(std::string_view text, std::size_t& pos) {
    const auto y = readDigits(text, pos, 4);
    if (!y || !expect(text, pos, '-')) return std::nullopt;
    const auto mo = readDigits(text, pos, 2);
    if (!mo || !expect(text, pos, '-')) return std::nullopt;
    const auto d = readDigits(text, pos, 2);
    if (!d || !expect(text, pos, 'T')) return std::nullopt;
    const auto h = readDigits(text, pos, 2);
    if (!h || !expect(text, pos, ':')) return std::nullopt;
    const auto mi = readDigits(text, pos, 2);
    if (!mi || !expect(text, pos, ':')) return std::nullopt;
    const auto s = readDigits(text, pos, 2);
    if (!s) return std::nullopt;

    const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                              day{static_cast<unsigned>(*d)}};
    // A leap second (":60") has no representation in system_clock; reject it rather than roll over.
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    return TimePoint{sys_days{date}} + hours{*h} + minutes{*mi} + seconds{*s};
}

}  // namespace

TimePoint now() { return time_point_cast<microseconds>(Clock::now()); }

double secondsBetween(TimePoint from, TimePoint to) {
    return duration<double>(to - from).count();
}

std::string formatIso8601(TimePoint t) {
    const auto c = civilUtc(t);
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", c.year, c.month,
                  c.day, c.hour, c.minute, c.second);
    return buffer;
}

std::optional<TimePoint> parseIso8601(std::string_view text) {
    std::size_t pos = 0;
    auto instant = readDateAndTime(text, pos);
    if (!instant) return std::nullopt;

    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const auto fractionStart = pos;
        long micros = 0;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Precision beyond microseconds is dropped, not rounded, like the clock itself.
            if (digits < 6) {
                micros = micros * 10 + (text[pos] - '0');
                ++digits;
            }
            ++pos;
        }
        if (pos == fractionStart) return std::nullopt;
        for (; digits < 6; ++digits) micros *= 10;
        *instant += microseconds{micros};
    }

    if (pos >= text.size()) return std::nullopt;  // a zone is required: local time is ambiguous
    const char zone = text[pos++];
    if (zone == 'Z') return pos == text.size() ? instant : std::nullopt;
    if (zone != '+' && zone != '-') return std::nullopt;
    const auto offsetHours = readDigits(text, pos, 2);
    if (!offsetHours || !expect(text, pos, ':')) return std::nullopt;
    const auto offsetMinutes = readDigits(text, pos, 2);
    if (!offsetMinutes || pos != text.size() || *offsetHours > 23 || *offsetMinutes > 59) {
        return std::nullopt;
    }
    const auto offset = hours{*offsetHours} + minutes{*offsetMinutes};
    // Local time = UTC + offset, so UTC = local - offset.
    return zone == '+' ? *instant - offset : *instant + offset;
}

std::string formatDatabaseDate(TimePoint t) {
    const auto c = civilUtc(t);
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ld", c.year, c.month,
                  c.day, c.hour, c.minute, c.second, c.millisecond);
    return buffer;
}

std::optional<TimePoint> parseDatabaseDate(std::string_view text) {
    std::size_t pos = 0;
    auto instant = readDateAndTime(text, pos);
    if (!instant || !expect(text, pos, '.')) return std::nullopt;
    const auto millis = readDigits(text, pos, 3);
    if (!millis || pos != text.size()) return std::nullopt;
    return *instant + milliseconds{*millis};
}

std::string formatClockTime(TimePoint t) {
    const auto secondsPart = floor<seconds>(t);
    const std::time_t whole = Clock::to_time_t(secondsPart);
    std::tm local{};
    if (localtime_r(&whole, &local) == nullptr) return "??:??:??.???";
    const auto millis = duration_cast<milliseconds>(t - secondsPart).count();
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03lld", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<long long>(millis));
    return buffer;
}

}  // namespace morvalen
