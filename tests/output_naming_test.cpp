// The default destination for each path style, from the text of the source path alone.
#include "limpa/output_naming.hpp"

#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
}  // namespace limpa
