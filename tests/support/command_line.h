// One word of a Windows command line, quoted so that the child's parser reads it back
// as it stands: backslashes are literal except before a quote, and the program name
// (the first word) is read up to its closing quote with no escapes at all.
#pragma once

#include <string>

inline std::string quotedArgument(const std::string &argument, bool program = false) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    if (program) return "\"" + argument + "\"";
    std::string result = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        result.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        result += c;
    }
    result.append(backslashes * 2, '\\');
    return result + "\"";
}
