#include "helper/Output.h"

#include <iostream>

namespace tessary::helper {

namespace {

// Lines carry paths and arguments from outside. The caller reads success
// markers as whole lines, so a newline inside a path must never start one:
// control bytes are written escaped.
std::string printable(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (byte < 0x20 || byte == 0x7f) {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xf];
        } else
            out += c;
    }
    return out;
}

} // namespace

void say(const std::string& line)
{
    std::cout << printable(line) << std::endl;
}

int fail(const std::string& line)
{
    std::cout << "Error: " << printable(line) << std::endl;
    return 1;
}

} // namespace tessary::helper
