/*
 * Turns a search definition and the typed text into one SELECT with its parameters.
 * DefinicoesPesquisa and LocalizaDefinicao find the definition, whose indice yields the input
 * field, the searched field and the order. ValorPesquisa shapes the typed text, and
 * MontaSentencaPesquisa binds it as :pesquisa, asking the dictionary for the field's type and for
 * a company column. Nothing is remembered between calls: the caller carries each result to the
 * next step.
 */
#include "framework/data/search/pesquisa_sentenca.h"

#include <algorithm>

#include "core/regional.h"
#include "framework/data/dictionary/dicionario.h"
#include "framework/data/connection/sql_dialect.h"
#include "framework/util/datas.h"
#include "framework/util/texto_basico.h"

namespace vyn::data {
namespace {

// A column absent from the result gives an empty text.
std::string Texto(const MemTable& t, size_t linha, const std::optional<size_t>& coluna) {
  return coluna ? t.Get(linha, *coluna).AsString() : std::string();
}

// Characters, as the text box counts them (the texts are UTF-8).
size_t Caracteres(std::string_view texto) {
  return static_cast<size_t>(std::count_if(texto.begin(), texto.end(), [](char c) {
    // UTF-8 continuation bytes have the form 10xxxxxx. Skipping them counts "ção" as 3 characters
    // although it takes 5 bytes.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Empty parts are kept so that positions hold: "A;;B" gives three parts. An empty text gives one
// empty part, which is why CampoDaEntrada can read p[0] unchecked.
std::vector<std::string> Partes(std::string_view indice) {
  std::vector<std::string> partes;
  size_t inicio = 0;
  while (true) {
    const size_t fim = indice.find(';', inicio);
    partes.emplace_back(indice.substr(inicio, fim == std::string_view::npos ? std::string_view::npos : fim - inicio));
    if (fim == std::string_view::npos) return partes;
    inicio = fim + 1;
  }
}

// posicao is written only when the table is found, and gets a negative value when the field is
// not, so the caller must initialize it.
const TSatrib* Atributo(const Dicionario& d, std::string_view tabela, std::string_view campo, int* posicao = nullptr) {
  const int t = d.PosTabela(tabela);
  if (t < 0) return nullptr;
  const int c = d.PosCampo(t, campo);
  if (posicao) *posicao = c;
  return c < 0 ? nullptr : &d.Tabelas()[t].Campos[c];
}

bool TipoTexto(const TSatrib* a) {
  if (a == nullptr) return false;
  for (const char* t : {"ftString", "ftWideString", "ftFixedChar", "ftFixedWideChar", "ftMemo", "ftWideMemo", "ftGuid"})
    if (SameText(a->Tipo, t)) return true;
  return false;
}

// These tables are searched without a company condition, even if the dictionary gives them a
// COD_EMPRESA.
bool EmpresaComum(std::string_view tabela) {
  for (const char* t : {"TEMPRESA", "TMUNICIPIOS", "TPAISES", "TCONTAS_REFERENCIA"})
    if (SameText(tabela, t)) return true;
  return false;
}

std::string Substitui(std::string texto, char de, char para) {
  std::replace(texto.begin(), texto.end(), de, para);
  return texto;
}

}  // namespace

std::string SqlColunasPesquisa(const SqlDialect& dialeto) {
  std::string sql = kSqlColunasPesquisa;
  const std::string ordem = "PRINCIPAL DESC";
  // The constant must keep this exact text: if find failed, replace would throw std::out_of_range.
  sql.replace(sql.find(ordem), ordem.size(), dialeto.SortDescending("PRINCIPAL"));
  return sql;
}

std::vector<TDefinicaoPesquisa> DefinicoesPesquisa(const MemTable& linhas) {
  const auto arquivo = linhas.FindColumn("arquivo"), seq = linhas.FindColumn("seq"),
             nome = linhas.FindColumn("NomePesquisa"), titulo = linhas.FindColumn("Titulo"),
             indice = linhas.FindColumn("indice");
  std::vector<TDefinicaoPesquisa> definicoes;
  for (size_t r = 0; r < linhas.RowCount(); ++r) {
    TDefinicaoPesquisa d;
    d.arquivo = Texto(linhas, r, arquivo);
    // A missing column and a null both give 0.
    d.seq = seq && !linhas.Get(r, *seq).IsNull() ? static_cast<int>(linhas.Get(r, *seq).AsInteger()) : 0;
    d.NomePesquisa = Texto(linhas, r, nome);
    d.Titulo = Texto(linhas, r, titulo);
    d.indice = Texto(linhas, r, indice);
    definicoes.push_back(std::move(d));
  }
  return definicoes;
}

int LocalizaDefinicao(const std::vector<TDefinicaoPesquisa>& definicoes, std::string_view nome) {
  if (definicoes.empty()) return -1;
  for (size_t i = 0; i < definicoes.size(); ++i)
    if (SameText(definicoes[i].NomePesquisa, nome)) return static_cast<int>(i);
  return 0;
}

std::string SecaoPreferenciaPesquisa(std::string_view prefixo, int empresa, int usuario, bool porUsuario,
                                     std::string_view tabela) {
  const std::string u = std::to_string(usuario);
  // Company 0, user 7 and table TPRODUTO give "1;7TPRODUTO" after the prefix, or "7TPRODUTO" per
  // user.
  const std::string meio = porUsuario ? u : std::to_string(empresa == 0 ? 1 : empresa) + ";" + u;
  return std::string(prefixo) + "_" + meio + std::string(tabela);
}

int IndicePreferencia(std::string_view valor) { return StrToIntDef(Trim(valor), 0); }

std::vector<std::string> CamposPesquisa(std::string_view indicePrimario, std::string_view adicionais,
                                        const std::vector<std::string>& colunas) {
  std::vector<std::string> campos;
  util::SeparaValorStringTStrings(Substitui(std::string(indicePrimario), ',', ';'), campos, false);
  util::SeparaValorStringTStrings(Substitui(std::string(adicionais), ',', ';'), campos, false);
  for (const std::string& c : colunas) {
    const std::string nome = UpperCase(Trim(c));
    // The comparison is exact, so a repeat is caught only if the names already listed are trimmed
    // and upper-cased as well.
    if (!nome.empty() && std::find(campos.begin(), campos.end(), nome) == campos.end()) campos.push_back(nome);
  }
  return campos;
}

std::string CamposSelectPesquisa(const std::vector<std::string>& campos) {
  std::string lista;
  for (const std::string& c : campos) lista += (lista.empty() ? "" : ", ") + c;
  return lista;
}

std::string IndicePadraoPesquisa(std::string_view tabela, const std::vector<std::string>& colunasDaTabela) {
  // The prefix decides first, so a "U_" table gets this index even when its columns hold
  // COD_EMPRESA.
  if (UpperCase(tabela).rfind("U_", 0) == 0) return "u_cod_empresa";
  for (const std::string& c : colunasDaTabela)
    if (SameText(Trim(c), "COD_EMPRESA")) return "cod_empresa";
  return {};
}

std::string CampoDaEntrada(std::string_view indice) {
  const std::vector<std::string> p = Partes(indice);
  std::string campo = p.size() > 1 ? p[1] : std::string();
  if (campo.empty()) campo = p[0];
  // Reached with a blank part as well as an empty one: "A;;C" gives A, but "A; ;C" gives C because
  // the second part is not empty.
  if (Trim(campo).empty()) campo = p.size() > 2 ? p[2] : std::string();
  return Trim(campo);
}

std::string CampoPesquisa(std::string_view indice) {
  std::string campo(indice);
  // The name takes 11 characters and its separator one more, so "COD_EMPRESA;NOME;X" leaves
  // "NOME;X" and the next line returns NOME. With nothing after the separator the field is empty.
  if (UpperCase(campo.substr(0, 11)) == "COD_EMPRESA") campo = campo.size() > 12 ? campo.substr(12, 250) : "";
  return Trim(campo.substr(0, campo.find(';')));
}

int TamanhoMaximoPesquisa(const Dicionario& dicionario, std::string_view tabela, std::string_view campo) {
  const TSatrib* a = Atributo(dicionario, tabela, campo);
  if (a == nullptr || a->Tamanho <= 0) return 30;
  return SameText(a->Tipo, "ftstring") || SameText(a->Tipo, "ftGUID") ? a->Tamanho : 30;
}

std::string ValorPesquisa(int opcao, std::string_view texto, int tamanhoMaximo, std::optional<TDateTime> data) {
  // A negative maximum becomes 0, since the cast would otherwise turn it into a huge one.
  const size_t n = Caracteres(texto), maximo = static_cast<size_t>(std::max(tamanhoMaximo, 0));
  const std::string t(texto);
  switch (opcao) {
    // With a maximum of 10, a text of 9 characters gets its "%" and one of 10 goes without.
    case opIniciandoCom: return n + 1 <= maximo ? t + "%" : t;
    case opExato: return data ? util::DataAmericana(*data) : t;
    // The leading "%" has priority: with a maximum of 5, "abc" becomes "%abc%" but "abcd" becomes
    // "%abcd".
    case opContendo: return (n + 1 <= maximo ? "%" : "") + t + (n + 2 <= maximo ? "%" : "");
    default: return t;
  }
}

// The statement takes one of three forms: by company when the dictionary gives the table a
// COD_EMPRESA and it is not a common table, by CODIGO for TEMPRESA, and a plain one for the rest.
// All three share the select list, filtroDepois and the order.
TSentencaPesquisa MontaSentencaPesquisa(const TPedidoSentencaPesquisa& p, const Dicionario& dicionario,
                                        const SqlDialect& d) {
  const std::string campo = CampoPesquisa(p.indice);
  int posicao = -1;
  const TSatrib* atributo = Atributo(dicionario, p.tabela, campo, &posicao);
  const bool fonetica = p.fonetica && (!p.entradaData || p.foneticaEmData);
  // PostgreSQL compares and calls funFonetica on text only.
  const std::string comoTexto = TipoTexto(atributo) ? campo : d.AsText(campo);
  const std::string expressao = fonetica ? d.Fonetica(comoTexto) : campo;
  // A field at position 0 of its table, or one the dictionary lacks, is compared without accent
  // handling.
  const bool colacao = atributo != nullptr && posicao > 0 && SameText(atributo->Tipo, "ftString");
  std::string ativo;
  // A null INATIVO counts as active. Values other than 0 and 1 add no condition.
  if (p.ativos == 0) ativo = " ((INATIVO is NULL) or (INATIVO = 0)) ";
  if (p.ativos == 1) ativo = " INATIVO = 1 ";
  // Each piece brings its own trailing " and ", so an absent one leaves no stray connective before
  // the comparison.
  const std::string antes =
      (Trim(p.filtro2).empty() ? "" : p.filtro2 + " and ") + ativo + (ativo.empty() ? "" : " and ");
  // An indice of "COD_EMPRESA;NOME" becomes "order by COD_EMPRESA,NOME". It must name at least one
  // field, or "order by" would stand alone.
  const std::string ordem = p.filtroDepois + " order by " + Substitui(p.indice, ';', ',');
  const std::string select = "select " + p.camposSelect + " from " + p.tabela;

  TSentencaPesquisa s;
  s.params.Set("pesquisa", Value(p.pesquisa));
  if (!EmpresaComum(p.tabela) && Atributo(dicionario, p.tabela, "COD_EMPRESA") != nullptr) {
    const std::string empresa = UpperCase(p.tabela).rfind("U_", 0) == 0 ? "u_cod_empresa" : "cod_empresa";
    // A date must match whole, while a text may carry the "%" signs of ValorPesquisa.
    const std::string operador = p.entradaData ? " = " : " like ";
    std::string comparacao;
    if (fonetica) {
      // Both sides go through funFonetica, so "wilson%" is compared as "vilsom%". No rule touches
      // the "%", which keeps working as a wildcard.
      const std::string colacaoValor = colacao ? d.AccentInsensitiveCollation() : std::string();
      comparacao = d.Fonetica(comoTexto) + operador + " " + d.Fonetica(" :pesquisa " + colacaoValor + " ") + " " +
                   (p.entradaData ? "" : d.NoLikeEscape());
    } else if (colacao) {
      // Tested before the date box, so the operator is passed along and may be either one.
      comparacao = d.CompareIgnoringAccents(campo, operador, " :pesquisa ");
    } else if (p.entradaData) {
      comparacao = campo + operador + " :pesquisa ";
    } else {
      comparacao = d.LikeIgnoringCase(comoTexto, " :pesquisa ");
    }
    s.sql = select + " Where " + p.filtroAntes + empresa + " = :cod_empresa and " + antes + comparacao + ordem;
    s.params.Set("cod_empresa", Value(static_cast<int64_t>(p.codEmpresa)));
  } else if (SameText(p.tabela, "TEMPRESA")) {
    // Searches CODIGO whatever field the indice names, and leaves out filtroAntes, filtro2 and the
    // active condition.
    s.sql = select + " Where " + d.AsText("CODIGO") + " LIKE :pesquisa" + d.NoLikeEscape() + ordem;
  } else {
    // The phonetic form of the field is matched against the phonetic form
    // of the value, as in the company form.
    const std::string valor = fonetica ? " " + d.Fonetica(":pesquisa") : std::string(" :pesquisa");
    // LIKE is used here for the date box too. Without the phonetic form the field is compared as
    // text.
    s.sql = select + " Where " + p.filtroAntes + antes + (fonetica ? expressao : comoTexto) + " LIKE" + valor + d.NoLikeEscape() + ordem;
  }
  s.fonetica = fonetica;
  return s;
}

}  // namespace vyn::data
