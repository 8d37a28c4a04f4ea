// How the updater reads the texts and answers that other programs give it: the patch's strings
// file that the pre-check's explanations come from, the host tool's JSON answers of a virtual
// instance, and the web API's JSON answers about the KPTI setting.  Each step takes the text as
// it was read, so that it can be tried on its own.
#ifndef KEST_UPDATER_ANSWERS_INTERNAL_H
#define KEST_UPDATER_ANSWERS_INTERNAL_H

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

#include "core/updater.h"

namespace updt {

// ---- The pre-check's explanation texts ----------------------------------------------------------

inline constexpr size_t kTextSize = 8192;

// printf of a constant format with one or two string arguments, cut to size - 1 characters.
std::string format(const char *fmt, const std::string &a, const std::string &b = {}, size_t size = kTextSize);
// A template's one "%s" replaced by the argument as plain text: the text comes from a file in the
// patch and never reaches a formatter.  A text without "%s" stands as it is.  Cut to size - 1.
std::string fill(const std::string &templ, const std::string &arg, size_t size = kTextSize);

// The explanation texts shipped in the patch; a missing key reads as an empty text.
class Strings {
public:
    explicit Strings(std::string path) : path_(std::move(path)) {}
    const std::string &path() const { return path_; }
    // The key's value when it fits `size` bytes with its terminator; otherwise empty.
    std::string get(const char *key, int size = 512) const;

private:
    std::string path_;
};

// ---- The host tool's answers (a virtual instance asking its host) -------------------------------

// The answer on the host tool's output: its first line; what follows that line is not read.
class AnswerReader {
public:
    explicit AnswerReader(FILE *stream) : stream_(stream) {}
    // The first line of the answer, without its newline; false when the tool wrote none.
    bool read_line(std::string &line);
    // The first line did not fit the reader (4095 bytes): it is no answer.
    bool too_long() const { return too_long_; }

private:
    FILE *stream_;
    bool too_long_ = false;
};

// The host's system against the minimum: a VKXM_PREPARE_* result.
int vkxm_host_version_answer(AnswerReader &answer);
// The host's virtualization package against the minimum, from the answer's first line `line`
// (already read); `host` and `minimum` receive the versions' tokens.  A VKXM_PREPARE_* result.
int vkxm_package_version_answer(AnswerReader &answer, const std::string &line, List &host, List &minimum);

// ---- The web API's answers in the upgrade hooks --------------------------------------------------

// The local KPTI setting from the web API's answer; false when the answer does not hold it.
bool kpti_setting_answer(const char *text, bool *enabled);
// Whether the web API's answer says it succeeded.
bool webapi_success_answer(const char *text);

}  // namespace updt

#endif
