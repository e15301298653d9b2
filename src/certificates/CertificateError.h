#pragma once

#include <string_view>

namespace morvalen {

enum class CertificateError {
    noRootCA,          // no root available when a leaf is requested
    generationFailed,  // building, signing or encoding a leaf failed
};

// The case name, which is how these errors are printed.
constexpr std::string_view certificateErrorName(CertificateError error) {
    switch (error) {
        case CertificateError::noRootCA: return "noRootCA";
        case CertificateError::generationFailed: return "generationFailed";
    }
    return "generationFailed";
}

}  // namespace morvalen
