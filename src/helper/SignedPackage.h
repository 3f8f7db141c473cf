#pragma once

#include <string>
#include <string_view>

namespace tessary {

// An install or update package: a ustar archive of the install folder inside a
// CMS (PKCS#7) signed container in DER form, with the content attached. The
// package is trusted when its single signer chains to the trust anchor and the
// signer certificate's organisational unit is the team identifier. The archive
// carries its version as the file "VERSION" ("major.minor.patch").
class SignedPackage {
public:
    // Checks signature, chain and team. On success `content` holds the archive.
    static bool verify(std::string_view package, std::string_view trustAnchorPem, std::string_view teamId,
                       std::string& content, std::string& error);

    // The text of the archive's "VERSION" file, trimmed; empty when it has none.
    static std::string version(std::string_view archive);

    // Limit for a package's size (the helper refuses larger files).
    static constexpr std::size_t kMaxSize = std::size_t(1) << 30;
};

} // namespace tessary
