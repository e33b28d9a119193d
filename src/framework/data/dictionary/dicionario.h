#pragma once
// The framework's data dictionary: every table and field the screens and
// the dataset wrapper know, as the dictionary tables (SARQUIVO, SATRIB,
// SARQ_RELACIONA_PAI, SLOOKUP, SLISTA_CONTROLE) describe them. One per
// process, loaded by the first connection that asks for it and published
// whole: readers hold a snapshot that never changes under them.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyn::data {

struct TSRelacionaTabelaPai {
  std::string CampoPai, CampoFilho;
};
struct TSLookupSAtrib {
  std::string CampoPai, CampoFilho;
};
struct TSListaLookup {
  std::string Texto, Valor;
};

struct TSatrib {
  std::string Campo;
  std::string Descricao;
  std::string Tipo;
  int32_t Tamanho = 0;
  bool Chave = false;
  std::string Mascara;
  bool VisivelNaPesquisa = false;
  std::string TipoControle;
  std::string PropriedadeControle;
  std::vector<TSListaLookup> ValoresLista;
  int32_t Incremento = 0;
  std::string ValorPadrao;
  bool SomenteLeitura = false;
  bool Obrigatorio = false;
  bool Visivel = false;
  std::string TabelaLookup;
  std::string RetornoCampoLookup;
  int32_t SequenciaPesquisa = 0;
  bool LookupRecebeAtualizacao = false;
  std::string referencia1, referencia2, hint;
  int32_t Precisao_decimal = 0;
  std::vector<TSLookupSAtrib> CamposLookup;
  bool NaoSincronizar = false;
  bool CampoDescritivo = false;
  bool BloquearDuplicacao = false;
  std::string DisplayAbreviado;

  bool operator==(const TSatrib&) const = default;
};

struct TSTabela {
  std::string NomeTabela;
  int32_t Versao = 0;
  bool PesquisaAvancada = false;
  std::string TabelaPai;
  bool Descricao = false;
  std::vector<TSatrib> Campos;
  std::string IndicePrimario;
  std::vector<TSRelacionaTabelaPai> RelacionamentoTabelaPai;
  bool Sincronizar = false;
  std::string CampoConfigSincronismo;
  bool PermiteAgendamento = false;
  std::string COD_MODULO;
  std::string Descricao_Tabela;

  bool operator==(const TSTabela&) const = default;
};

inline bool operator==(const TSRelacionaTabelaPai& a, const TSRelacionaTabelaPai& b) {
  return a.CampoPai == b.CampoPai && a.CampoFilho == b.CampoFilho;
}
inline bool operator==(const TSLookupSAtrib& a, const TSLookupSAtrib& b) {
  return a.CampoPai == b.CampoPai && a.CampoFilho == b.CampoFilho;
}
inline bool operator==(const TSListaLookup& a, const TSListaLookup& b) {
  return a.Texto == b.Texto && a.Valor == b.Valor;
}

using TArrayOfTabela = std::vector<TSTabela>;

// The array with its case-insensitive indexes of tables and fields.
class Dicionario {
 public:
  explicit Dicionario(TArrayOfTabela tabelas);
  const TArrayOfTabela& Tabelas() const { return tabelas_; }
  bool Vazio() const { return tabelas_.empty(); }
  // -1 when not there; names compare ignoring letter case.
  int PosTabela(std::string_view nome) const;
  int PosCampo(int tabela, std::string_view campo) const;

 private:
  TArrayOfTabela tabelas_;
  // Positions sorted by name ignoring letter case (equal names in array order).
  std::vector<int> tabelasPorNome_;
  std::vector<std::vector<int>> camposPorNome_;
};

// The process's dictionary now: never null, empty until a load succeeds.
std::shared_ptr<const Dicionario> XTabelasSistema();
void PublicaTabelasSistema(std::shared_ptr<const Dicionario> dicionario);
// Empties it (AtualizaSAtrib, and tests).
void EsvaziaTabelasSistema();

// The cache file of a dictionary version: our own format (magic, format
// version, the array, a 64-bit checksum of it). Gravar throws std::runtime_error;
// Ler gives nothing for a file it cannot read whole and intact.
void GravarCacheDicionario(const std::string& caminho, const TArrayOfTabela& tabelas);
bool LerCacheDicionario(const std::string& caminho, TArrayOfTabela& tabelas);
// The same, from and to bytes (the benchmark weighs them apart).
std::string SerializaDicionario(const TArrayOfTabela& tabelas);
bool DesserializaDicionario(std::string_view bytes, TArrayOfTabela& tabelas);

}  // namespace vyn::data
