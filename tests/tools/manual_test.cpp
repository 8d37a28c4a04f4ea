// Every option a program accepts appears in its manual page: the options are read from the
// program's own source (its getopt string, its long options, its commands).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::set<std::string> accepted_options(const std::string &source)
{
    std::set<std::string> options;
    const std::regex shorts(R"re(getopt(?:_long)?\(argc, argv, "([^"]*)")re"),
        longs(R"re(\{"([a-z][a-z-]*)", (?:no|required|optional)_argument)re"),
        commands(R"re(command == "([-a-z]+)")re");
    for (std::sregex_iterator m(source.begin(), source.end(), shorts), end; m != end; ++m)
        for (char c : (*m)[1].str())
            if (c != ':') options.insert(std::string("-") + c);
    for (std::sregex_iterator m(source.begin(), source.end(), longs), end; m != end; ++m)
        options.insert("--" + (*m)[1].str());
    for (std::sregex_iterator m(source.begin(), source.end(), commands), end; m != end; ++m)
        options.insert((*m)[1].str());
    return options;
}

struct Manual {
    const char *source, *page;
    size_t at_least;  // options the reader must find: a check that it still reads the source
};

class Manuals : public ::testing::TestWithParam<Manual> {};

}  // namespace

TEST_P(Manuals, NameEveryOptionTheProgramAccepts)
{
    const std::string source = slurp(std::string(KEST_SOURCE_DIR) + "/" + GetParam().source);
    const std::string page = slurp(std::string(KEST_MAN_DIR) + "/" + GetParam().page);
    ASSERT_FALSE(source.empty()) << GetParam().source;
    ASSERT_FALSE(page.empty()) << GetParam().page;
    const auto options = accepted_options(source);
    EXPECT_GE(options.size(), GetParam().at_least);
    for (const auto &o : options)
        EXPECT_NE(page.find("\\fB" + o + "\\fP"), std::string::npos) << GetParam().page << " lacks " << o;
}

INSTANTIATE_TEST_SUITE_P(All, Manuals,
                         ::testing::Values(Manual{"updater/cli/command_line.cpp", "updater.8", 14},
                                           Manual{"vmcomm/guestserial.cpp", "guestserial.1", 0},
                                           Manual{"tools/kestcksum/main.cpp", "kestcksum.1", 1},
                                           Manual{"tools/kestpatch/main.cpp", "kestpatch.1", 17},
                                           Manual{"tools/kestprogress/main.cpp", "kestprogress.1", 6}),
                         [](const auto &p) {
                             std::string name = p.param.page;
                             return name.substr(0, name.find('.'));
                         });
