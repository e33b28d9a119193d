#pragma once
// The saved layouts of a grid's view in TINI: one row per saved view (SESSAO
// the view key, CHAVE the name), the default marked by SESSAO = key +
// "PESQPADRAO". SESSAO is compared whole, never as a pattern: an underscore
// of one user's key must not reach another user's rows. Values bound;
// database errors reach the caller.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::data {

class TJUVConnection;

inline constexpr const char* kSufixoVisaoPadrao = "PESQPADRAO";

struct TiniVisao {
  std::string chave;
  bool padrao = false;
};

// The view's rows ordered by CHAVE.
std::vector<TiniVisao> TiniVisoesListar(TJUVConnection& conexao, std::string_view sessao);
// VALOR of the row named `chave` (default or not); nullopt without one.
std::optional<std::string> TiniVisaoLer(TJUVConnection& conexao, std::string_view sessao, std::string_view chave);
// Writes the row named `chave` with SESSAO = key (a default row loses its
// mark), inserting it when missing.
void TiniVisaoGravar(TJUVConnection& conexao, std::string_view sessao, std::string_view chave,
                     std::string_view valor);
// Unmarks every row of the view, then marks `chave`; false when no row
// `chave` was there to mark.
bool TiniVisaoDefinirPadrao(TJUVConnection& conexao, std::string_view sessao, std::string_view chave);
// True when a row went.
bool TiniVisaoExcluir(TJUVConnection& conexao, std::string_view sessao, std::string_view chave);
bool TiniVisaoExistePadrao(TJUVConnection& conexao, std::string_view sessao);

}  // namespace vyn::data
