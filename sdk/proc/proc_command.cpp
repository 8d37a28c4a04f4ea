// A program with its argument vector and the command line the logs show for it, derived from the
// same vector.
#include <new>
#include <string>
#include <vector>

#include <kest/log.h>
#include <kest/proc.h>

#include "proc_internal.h"

namespace kest {

Command::Command(std::initializer_list<std::string_view> argv) : argv_(argv.begin(), argv.end())
{
    if (!argv_.empty()) path_ = argv_.front();
    quoted_.assign(argv_.size(), std::string::npos);
}

Command::Command(const char *path, std::initializer_list<std::string_view> argv)
    : path_(path ? path : ""), argv_(argv.begin(), argv.end())
{
    quoted_.assign(argv_.size(), std::string::npos);
}

Command &Command::arg(std::string_view value)
{
    argv_.emplace_back(value);
    quoted_.push_back(std::string::npos);
    return *this;
}

Command &Command::quoted(std::string_view key, std::string_view value)
{
    argv_.emplace_back(key).append(value);
    quoted_.push_back(key.size());
    return *this;
}

Command &Command::output(std::string_view path, bool append)
{
    output_ = path;
    append_ = append;
    return *this;
}

std::string Command::text() const
{
    std::string line;
    for (size_t i = 0; i < argv_.size(); ++i) {
        if (i > 0) line += ' ';
        const size_t key = quoted_[i];
        if (key == std::string::npos) {
            line += argv_[i];
        } else {
            line.append(argv_[i], 0, key).append(1, '"').append(argv_[i], key).append(1, '"');
        }
    }
    if (!output_.empty()) line.append(append_ ? " >> " : " > ").append(output_);
    return line;
}

int Command::run() const
{
    if (path_.empty() || argv_.empty()) {
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    try {
        std::vector<char *> v;
        v.reserve(argv_.size() + 1);
        for (const std::string &a : argv_) v.push_back(const_cast<char *>(a.c_str()));
        v.push_back(nullptr);
        Redirect redirect;
        if (!output_.empty()) {
            redirect.output = output_.c_str();
            redirect.append = append_;
        }
        return proc::exit_status(path_.c_str(), v.data(), redirect);
    } catch (const std::bad_alloc &) {
        KERR(KERR_NO_MEMORY);
        return -1;
    }
}

}  // namespace kest
