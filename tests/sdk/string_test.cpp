#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <kest/sdk.h>
#include <kestsim/lists.h>

using ::testing::ElementsAre;

namespace {}  // namespace

TEST(StrSplit, TokSkipsEmptyFieldsSepKeepsThem)
{
    kestsim::OwnedList tok, sep;
    EXPECT_EQ(KLIBCStrTok(",a,,b,", ",", &tok.l), 2);
    EXPECT_THAT(tok.items(), ElementsAre("a", "b"));
    EXPECT_EQ(KLIBCStrSep(",a,,b,", ",", &sep.l), 5);
    EXPECT_THAT(sep.items(), ElementsAre("", "a", "", "b", ""));
    EXPECT_EQ(KLIBCStrTok("a b", ",", &tok.l), 1);  // appends to what the list holds
    EXPECT_THAT(tok.items(), ElementsAre("a", "b", "a b"));

    EXPECT_EQ(KLIBCStrTok(nullptr, ",", &tok.l), -1);
    EXPECT_EQ(KLIBCStrSep("a", nullptr, &sep.l), -1);
    SzList *none = nullptr;
    EXPECT_EQ(KLIBCStrTok("a", ",", &none), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
}

TEST(StrSplit, SepSkipEmptyWalksACursor)
{
    char text[] = "::x::y";
    char *cursor = text;
    EXPECT_STREQ(KLIBCStrSepSkipEmpty(&cursor, ":"), "x");
    EXPECT_STREQ(KLIBCStrSepSkipEmpty(&cursor, ":"), "y");
    EXPECT_EQ(KLIBCStrSepSkipEmpty(&cursor, ":"), nullptr);
    EXPECT_EQ(KLIBCStrSepSkipEmpty(nullptr, ":"), nullptr);
}

TEST(StrSplit, SepPair)
{
    kestsim::OwnedList p;
    EXPECT_EQ(KLIBCStrSepPair("  name =  \" a b \"  ", &p.l), 0);
    EXPECT_THAT(p.items(), ElementsAre("name", " a b "));
    EXPECT_EQ(KLIBCStrSepPair("k=a=b", &p.l), 0);
    EXPECT_THAT(p.items(), ElementsAre("name", " a b ", "k", "a=b"));
    for (const char *bad : {"=x", " =x", "no equals sign"}) {
        EXPECT_EQ(KLIBCStrSepPair(bad, &p.l), -1) << bad;
        EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    }
    EXPECT_EQ(p.l->count, 4);
}

struct TrimCase {
    const char *in;
    const char *out;
};

class TrimSpace : public ::testing::TestWithParam<TrimCase> {};
TEST_P(TrimSpace, InPlaceAndIntoAnotherBuffer)
{
    std::string src = GetParam().in;
    std::vector<char> dst(src.size() + 1, 'z');
    EXPECT_EQ(KLIBCStrTrimSpace(src.data(), dst.data()), static_cast<int>(std::strlen(GetParam().out)));
    EXPECT_STREQ(dst.data(), GetParam().out);
    EXPECT_EQ(KLIBCStrTrimSpace(src.data(), nullptr), static_cast<int>(std::strlen(GetParam().out)));
    EXPECT_STREQ(src.c_str(), GetParam().out);
}
INSTANTIATE_TEST_SUITE_P(Cases, TrimSpace,
                         ::testing::Values(TrimCase{"  \"ab\"  ", "ab"}, TrimCase{"\"", "\""}, TrimCase{"\"\"", ""},
                                           TrimCase{" \t\r\n", ""}, TrimCase{"", ""}, TrimCase{"\" a \"", " a "},
                                           TrimCase{"\"a", "\"a"}, TrimCase{"\va\f", "\va\f"}, TrimCase{"x y", "x y"}));

TEST(Trim, OverlapRuleAndCustomSet)
{
    char text[] = "  ab  ";
    EXPECT_EQ(KLIBCStrTrimSpace(text, text + 1), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_EQ(KLIBCStrTrim(text, text + 6, nullptr), -1);  // the terminating NUL still overlaps
    EXPECT_EQ(KLIBCStrTrimSpace(nullptr, nullptr), -1);

    char buf[] = "..xxaxx";
    EXPECT_EQ(KLIBCStrTrim(buf + 2, buf, "x"), 1);  // a destination before the source is fine
    EXPECT_STREQ(buf, "a");
    char quoted[] = " \"q\" ";
    EXPECT_EQ(KLIBCStrTrim(quoted, nullptr, nullptr), 3);
    EXPECT_STREQ(quoted, "\"q\"");
}

TEST(Unicode, Utf8UpperCanGrowAndReportsTheNeededLength)
{
    char out[16];
    EXPECT_EQ(KLIBCUnicodeUTF8StrUpper("straße", nullptr, 0), 7);
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(KLIBCUnicodeUTF8StrUpper("straße", out, 7), 7);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(KLIBCUnicodeUTF8StrUpper("straße", out, 8), 7);
    EXPECT_STREQ(out, "STRASSE");
    EXPECT_EQ(KLIBCUnicodeUTF8StrUpper("éa", out, sizeof out), 3);
    EXPECT_STREQ(out, "ÉA");
    EXPECT_EQ(KLIBCUnicodeUTF8StrUpper("", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

TEST(Unicode, Utf8UpperErrors)
{
    char out[8];
    EXPECT_EQ(KLIBCUnicodeUTF8StrUpper("bad \xff utf-8", out, sizeof out), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_UNICODE_FAILED);
    EXPECT_EQ(KLIBCUnicodeUTF8StrUpper(nullptr, out, sizeof out), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_EQ(KLIBCUnicodeUTF8StrUpper("a", nullptr, 4), -1);
    EXPECT_EQ(KLIBCUnicodeUTF8StrUpper("a", out, -1), -1);
}

TEST(Unicode, Utf16UpperGrowsTheCallersBuffer)
{
    const UChar src[] = {u'ß', u'x', 0};
    auto *buf = static_cast<UChar *>(std::malloc(sizeof(UChar)));
    EXPECT_EQ(KLIBCUnicodeUTF16StrUpper(src, &buf, 1), 3);
    EXPECT_EQ(std::u16string(buf), u"SSX");
    EXPECT_EQ(KLIBCUnicodeUTF16StrUpper(src, &buf, 0), -1);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_EQ(KLIBCUnicodeUTF16StrUpper(nullptr, &buf, 4), -1);
    std::free(buf);
}

TEST(Unicode, CaseInsensitiveCollation)
{
    EXPECT_EQ(KLIBCUnicodeUTF8StrCaseCmp("abc", "ABC"), 0);
    EXPECT_EQ(KLIBCUnicodeUTF8StrCaseCmp("a", "B"), -1);
    EXPECT_EQ(KLIBCUnicodeUTF8StrCaseCmp("B", "a"), 1);
    EXPECT_NE(KLIBCUnicodeUTF8StrCaseCmp("e", "é"), 0);
    EXPECT_EQ(KLIBCUnicodeUTF8StrCaseCmp("straße", "STRASSE"), 0);
    EXPECT_EQ(KLIBCUnicodeUTF8StrCaseCmp(nullptr, "a"), -2);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_BAD_PARAMETER);
    EXPECT_EQ(KLIBCUnicodeUTF8StrCaseCmp("\xff", "a"), -2);
    EXPECT_EQ(KLIBCErrGetCode(), KERR_UNICODE_FAILED);
}
