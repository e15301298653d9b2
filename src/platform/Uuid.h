#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvalen {

// A random (version 4) UUID; text form is canonical and upper-case.
class Uuid {
public:
    static Uuid random();
    static std::optional<Uuid> parse(std::string_view text);  // either letter case
    std::string toString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool operator==(const Uuid&) const = default;
    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace morvalen

template <>
struct std::hash<morvalen::Uuid> {
    std::size_t operator()(const morvalen::Uuid& id) const noexcept;
};
