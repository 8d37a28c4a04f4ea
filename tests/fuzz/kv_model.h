// A small reference model of the key-value file, written from the format's description and
// independent of the SDK's reader: what a key line holds and which lines carry a key.
#ifndef KEST_FUZZ_KV_MODEL_H
#define KEST_FUZZ_KV_MODEL_H

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace model {

inline bool blank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Blanks off both ends, then one pair of double quotes when what is left has both.
inline std::string_view trim(std::string_view s)
{
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}

// The lines of a file, each with its '\n' (the last may lack it).
inline std::vector<std::string_view> lines(std::string_view file)
{
    std::vector<std::string_view> out;
    while (!file.empty()) {
        size_t nl = file.find('\n');
        size_t len = nl == std::string_view::npos ? file.size() : nl + 1;
        out.push_back(file.substr(0, len));
        file.remove_prefix(len);
    }
    return out;
}

struct KeyLine {
    std::string_view key;  // as it stands, before the '='
    std::optional<std::string_view> rest;  // after the '='
};

// A line as C string functions see it (up to its first NUL): comment lines and lines of '='
// only have no key; leading '=' are passed over.
inline std::optional<KeyLine> key_line(std::string_view line)
{
    line = line.substr(0, line.find('\0'));
    if (!line.empty() && (line[0] == ';' || line[0] == '#')) return std::nullopt;
    size_t start = 0;
    while (start < line.size() && line[start] == '=') ++start;
    if (start == line.size()) return std::nullopt;
    line.remove_prefix(start);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return KeyLine{line, std::nullopt};
    return KeyLine{line.substr(0, eq), line.substr(eq + 1)};
}

inline bool carries(std::string_view line, std::string_view key)
{
    auto k = key_line(line);
    return k && trim(k->key) == key;
}

// The value of a key line; none when the '=' is followed directly by the line end.
inline std::optional<std::string_view> value(const KeyLine &k)
{
    if (!k.rest) return std::nullopt;
    std::string_view v = *k.rest;
    if (v.empty() || v == "\n") return std::nullopt;
    return trim(v.substr(0, v.find('\n')));
}

// The value the reader returns: the first carrying line decides, or with `last` every carrying
// line with a value replaces the one before.
inline std::optional<std::string_view> get(std::string_view file, std::string_view key, bool last)
{
    std::optional<std::string_view> found;
    for (std::string_view line : lines(file)) {
        if (!carries(line, key)) continue;
        if (auto v = value(*key_line(line))) found = v;
        if (!last) break;
    }
    return found;
}

// The multi-key reader as its description reads: each line (as a C string sees it, its line end
// included) that does not start with ';' or '#' is split at the first separator after any
// leading ones; the key is that first non-empty field, the value the rest after the separator,
// both trimmed; a line without such a separator has no key.  Without wanted keys (none or an
// empty list) every key is kept, a later line replacing an earlier one; otherwise the first line
// of each wanted key, until none is left.  The empty key is a key like any other.
inline std::map<std::string, std::string> get_keys(std::string_view file, const std::vector<std::string> *wanted,
                                                   std::string_view separators)
{
    std::map<std::string, std::string> found;
    const bool all = !wanted || wanted->empty();
    std::set<std::string> left;
    if (!all) left.insert(wanted->begin(), wanted->end());
    for (std::string_view line : lines(file)) {
        if (!all && left.empty()) break;
        line = line.substr(0, line.find('\0'));
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        const size_t start = line.find_first_not_of(separators);
        const size_t sep = start == std::string_view::npos ? start : line.find_first_of(separators, start);
        if (sep == std::string_view::npos) continue;
        std::string key{trim(line.substr(start, sep - start))};
        if (all || left.erase(key)) found[key] = trim(line.substr(sep + 1));
    }
    return found;
}

}  // namespace model

#endif
