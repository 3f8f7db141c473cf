#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessary {

// A reader for the ustar archives inside update and install packages. Only
// regular files and directories are accepted: links, devices and extension
// headers make the whole archive invalid, as do paths that leave the archive's
// top folder.
class TarArchive {
public:
    struct Entry {
        std::string path; // relative, cleaned, without a leading "./"
        bool directory = false;
        std::uint32_t mode = 0;
        std::string_view data; // into the archive's bytes
    };

    // False with an error text when the archive is malformed or unsafe.
    bool parse(std::string_view bytes, std::string& error);

    const std::vector<Entry>& entries() const { return _entries; }
    const Entry* find(std::string_view path) const;

    // Writes the entries below an existing, empty folder. Modes keep the
    // permission bits only, without set-id and sticky bits and without
    // write access for group and others.
    bool extractTo(const std::filesystem::path& folder, std::string& error) const;

private:
    std::vector<Entry> _entries;
};

} // namespace tessary
