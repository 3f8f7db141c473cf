#pragma once

#include <string>
#include <vector>

namespace tessary {

// The list of files an install folder owns. Moving the folder copies only
// these and removing it deletes only these, so whatever else lies beside the
// application (a user's ~/.local/bin, say) is never touched.
class BundleManifest {
public:
    static constexpr const char* kFileName = "TessaryControl.bundle";
    static constexpr const char* kHeader = "TessaryControl bundle 1";
    static constexpr const char* kExecutableName = "TessaryControl";
    static constexpr std::size_t kMaxSize = 1 << 20;
    static constexpr std::size_t kMaxEntries = 10000;

    // Entries are folder-relative paths; any absolute path, "." or ".."
    // component, empty component, control byte, duplicate or the manifest
    // itself makes the whole manifest invalid. It must name the executable.
    static bool parse(const std::string& text, std::vector<std::string>& entries, std::string& error);
    static std::string format(const std::vector<std::string>& entries);
    // One entry's rules, used by parse.
    static bool isValidEntry(const std::string& entry);
};

} // namespace tessary
