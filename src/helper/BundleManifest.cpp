/*
 * Checks and writes the manifest text: a fixed header line, then one folder-relative path per
 * line. parse reads it line by line, runs each non-empty line through isValidEntry, and refuses
 * duplicates and lists longer than kMaxEntries; on any failure entries is left empty and error is
 * set. format writes the same shape back, so a list of valid entries survives format then parse
 * unchanged.
 */
#include "helper/BundleManifest.h"

#include <set>

namespace tessary {

bool BundleManifest::isValidEntry(const std::string& entry)
{
    if (entry.empty() || entry.front() == '/' || entry.back() == '/' || entry == kFileName)
        return false;
    for (const char c : entry) {
        // A carriage return is a control byte here, so a line ending in "\r\n" is refused rather
        // than trimmed.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return false;
    }
    std::size_t start = 0;
    // Walks the parts between slashes: for "a/b", end is 1 and then 3 (the size), giving "a" and
    // "b"; "a//b" yields an empty part and is refused.
    while (start <= entry.size()) {
        const std::size_t end = std::min(entry.find('/', start), entry.size());
        const std::string part = entry.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

bool BundleManifest::parse(const std::string& text, std::vector<std::string>& entries, std::string& error)
{
    entries.clear();
    if (text.size() > kMaxSize) {
        error = "bundle manifest too large";
        return false;
    }
    std::set<std::string> seen;
    bool header = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!header) {
            if (line != kHeader) {
                error = "not a bundle manifest";
                return false;
            }
            header = true;
            continue;
        }
        if (line.empty())
            continue;
        if (!isValidEntry(line)) {
            error = "bundle manifest names a path outside its folder: " + line;
            entries.clear();
            return false;
        }
        if (!seen.insert(line).second || entries.size() >= kMaxEntries) {
            error = "bundle manifest repeats an entry or is too long";
            entries.clear();
            return false;
        }
        entries.push_back(line);
    }
    // Empty text never sets header, so it fails here as not naming the executable.
    if (!header || !seen.count(kExecutableName)) {
        error = std::string("bundle manifest does not name ") + kExecutableName;
        entries.clear();
        return false;
    }
    return true;
}

std::string BundleManifest::format(const std::vector<std::string>& entries)
{
    std::string out = std::string(kHeader) + "\n";
    for (const std::string& e : entries)
        out += e + "\n";
    return out;
}

} // namespace tessary
