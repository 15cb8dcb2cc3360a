// The default destination for each path style, from the text of the source path alone, and a
// path as messages show it.
#include "limpa/output_naming.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "limpa/shown_path.hpp"

namespace limpa {
namespace {

struct NamingCase {
    const char* source;
    const char* destination;
};

void expect_names(PathStyle style, const std::vector<NamingCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(suggest_output_file(c.source, style), c.destination) << "source: " << c.source;
    }
}

TEST(SuggestOutputFile, WindowsPaths) {
    expect_names(
        PathStyle::windows,
        {
            {R"(C:\dados\notas.txt)", R"(C:\dados\notas - limpo.txt)"},
            {R"(C:\notas.txt)", R"(C:\notas - limpo.txt)"},
            {"notas.txt", "notas - limpo.txt"},
            {"relatorio.csv", "relatorio - limpo.txt"},
            {"a.b.txt", "a.b - limpo.txt"},
            {"leia", "leia - limpo.txt"},
            {"nome.", "nome - limpo.txt"},
            {".txt", ".txt - limpo.txt"},
            {"..txt", "..txt - limpo.txt"},
            {"C:notas.txt", "C:notas - limpo.txt"},
            {"dados/sub/x.csv", R"(dados/sub\x - limpo.txt)"},
            {R"(C:\dados\notas - limpo.txt)", R"(C:\dados\notas - limpo - limpo.txt)"},
            {"C:/dados/notas.txt", R"(C:/dados\notas - limpo.txt)"},
            {R"(C:\dados\\notas.txt)", R"(C:\dados\notas - limpo.txt)"},
            {R"(\\servidor\pasta\notas.txt)", R"(\\servidor\pasta\notas - limpo.txt)"},
            {R"(\\servidor\pasta\sub\notas.txt)", R"(\\servidor\pasta\sub\notas - limpo.txt)"},
            {"//servidor/pasta/notas.txt", "//servidor/pasta/notas - limpo.txt"},
            {R"(\notas.txt)", R"(\notas - limpo.txt)"},
            {R"(dados.old\notas)", R"(dados.old\notas - limpo.txt)"},
            // The trailing dots and spaces that Windows drops from a name.
            {R"(C:\dados\notas.txt.)", R"(C:\dados\notas - limpo.txt)"},
            {"notas.txt. .", "notas - limpo.txt"},
            {".txt.", ".txt - limpo.txt"},
            {"leia ", "leia - limpo.txt"},
        });
}

TEST(SuggestOutputFile, PosixPaths) {
    expect_names(PathStyle::posix, {
                                       {"/home/ana/notas.txt", "/home/ana/notas - limpo.txt"},
                                       {"/notas.txt", "/notas - limpo.txt"},
                                       {"//x.txt", "//x - limpo.txt"},
                                       {"dados//sub///x.csv", "dados//sub/x - limpo.txt"},
                                       {"notas.txt", "notas - limpo.txt"},
                                       {"./notas.txt", "./notas - limpo.txt"},
                                       {"../notas", "../notas - limpo.txt"},
                                       {"v1.2/leia", "v1.2/leia - limpo.txt"},
                                       {"a.b.txt", "a.b - limpo.txt"},
                                       {".bashrc", ".bashrc - limpo.txt"},
                                       {"..txt", "..txt - limpo.txt"},
                                       {"nome.", "nome - limpo.txt"},
                                       {R"(C:\dados\notas.txt)", R"(C:\dados\notas - limpo.txt)"},
                                       {"notas - limpo.txt", "notas - limpo - limpo.txt"},
                                   });
}

// What messages show of a name: UTF-8 text as it is; every byte that would break the line, drive
// the terminal or make the message's own text unreadable (not UTF-8) written out.
TEST(ShownPath, WritesOutControlsAndBytesThatAreNotUtf8) {
    const std::vector<NamingCase> cases = {
        {"dados/relatório 日本 😀.txt", "dados/relatório 日本 😀.txt"},
        {"C:\\dados\\notas\xc2\xa0.txt", "C:\\dados\\notas\xc2\xa0.txt"},  // a no-break space
        {"duas\nlinhas\r\t.txt", "duas\\nlinhas\\r\\t.txt"},
        {"\x1b[31m\x7f", "\\x1b[31m\\x7f"},
        {"c1\xc2\x9b.txt", "c1\\u009b.txt"},
        {"relat\xf3rio.txt", "relat\\xf3rio.txt"},              // Latin-1
        {"\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},  // overlong forms
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                    // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},           // past U+10FFFF
        {"\x80solto\xbf", "\\x80solto\\xbf"},                   // continuation bytes alone
        {"cortado\xe2\x82", "cortado\\xe2\\x82"},               // cut short at the end
        {"\xe2\x82\xac\xe2\x82", "\xe2\x82\xac\\xe2\\x82"},     // a whole one, then a cut one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_path(c.source), c.destination) << "path: " << c.source;
    }
}

}  // namespace
}  // namespace limpa
